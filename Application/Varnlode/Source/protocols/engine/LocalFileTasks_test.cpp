/*
 * Runs the file reader and writer tasks against real files, with the test playing the network side
 * of the channel. For a download the fields of the channel are set first, then the file is opened,
 * which starts the writer, and Send posts buffers and the end. For an upload Receive drains what
 * the reader posts. Results are mostly read after the tasks have ended; a test that looks at a
 * running writer does so under ChannelRegion. Locks are probed through separate opens of the same
 * file.
 */
#include "protocols/engine/LocalFileTasks.h"

#include "core/ItemReferencesTestFolder.h"
#include "core/MyMPServices.h"
#include "protocols/engine/LineEndings.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test a folder and one channel. A test may dispose of the channel itself, which is why
// TearDown looks for nil.
class LocalFileTasksTest : public FileSpecFolderTest {
protected:
    LocalFileTasksTest() : FileSpecFolderTest("localfiletasks") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        ASSERT_EQ(TransferChannelCreate(channel_), noErr);
    }
    void TearDown() override {
        if (channel_ != nullptr) {
            // The abort comes before the wait, because a task may still be waiting for a buffer
            // that no one will post or release. Disposal comes last, when no task uses the channel
            // any more.
            TransferChannelAbort(channel_, -128);
            WaitForTasks();
            TransferChannelDispose(channel_);
        }
        FileSpecFolderTest::TearDown();
    }
    void WaitForTasks() {
        // Polls for at most 1000 times 5 ms, about five seconds, so a stuck task fails the test
        // instead of hanging it.
        for (int i = 0; i < 1000 && ChannelTasksRunning(channel_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(ChannelTasksRunning(channel_));
    }
    // Feeds the writer buffers as a network task would, then the end.
    void Send(const std::vector<std::string>& pieces, SInt64 streamStart = 0) {
        // endPosition counts bytes of the stream as sent, before any line ending conversion; the
        // writer publishes it as startPosition, the place where a resume would go on.
        SInt64 position = streamStart;
        for (const std::string& piece : pieces) {
            ChannelBuffer* b;
            ChannelGetFreeBuffer(channel_, b);
            ASSERT_NE(b, nullptr);
            std::memcpy(b->data, piece.data(), piece.size());
            b->length = UInt32(piece.size());
            position += SInt64(piece.size());
            b->endPosition = position;
            ChannelPostFullBuffer(channel_, b);
        }
        ChannelPostEnd(channel_);
        // With the writer ended, the caller can read the file and the channel's fields without a
        // race.
        WaitForTasks();
    }
    // Takes what the reader produces, up to the end.
    std::vector<std::string> Receive() {
        std::vector<std::string> pieces;
        for (;;) {
            SInt32 kind;
            ChannelBuffer* b;
            ChannelGetFullBuffer(channel_, kind, b);
            // The end of the stream and an abort both stop the loop, so a caller that must tell
            // them apart has to look at the channel's status.
            if (kind != kChannelBuffer)
                break;
            pieces.emplace_back(reinterpret_cast<char*>(b->data), b->length);
            // The bytes were copied out above; the buffer must go back, or the reader would run
            // out of free ones.
            ChannelReleaseBuffer(channel_, b);
        }
        WaitForTasks();
        return pieces;
    }
    std::string Contents(const std::string& name) { return vltest::ReadWholeFile(dir_ + "/" + name); }

    TransferChannel* channel_ = nullptr;
};

} // namespace

TEST_F(LocalFileTasksTest, DownloadsWriteFromTheFilePositionAndCutTheOldTail) {
    struct Case {
        const char* name;
        std::string old;
        SInt64 filePosition;
        SInt32 mode, lineEndings;
        std::vector<std::string> pieces;
        std::string result;
    } cases[] = {
        {"empty download empties the file", "old contents", 0, kTransferModeBinary, 0, {}, ""},
        {"empty resumed download keeps what came", "0123456789", 4, kTransferModeBinary, 0, {}, "0123"},
        {"resumed binary download", "0123456789", 4, kTransferModeBinary, 0, {"ab"}, "0123ab"},
        {"text split inside CR LF", "", 0, kTransferModeText, kLineEndingLF, {"a\r", "\nb\r\n"}, "a\nb\n"},
        {"text to CR", "", 0, kTransferModeText, kLineEndingCR, {"a\nb"}, "a\rb"},
    };
    for (const Case& c : cases) {
        // Each row needs a channel with fresh positions and status, so the one from SetUp is
        // replaced even for the first row.
        TearDown();
        SetUp();
        Make("file", c.old);
        // The writer starts at this offset and cuts the file where it stops: with 4 and "ab",
        // bytes 4 and 5 are written and the file ends at 6, giving "0123ab".
        channel_->filePosition = c.filePosition;
        channel_->transferMode = c.mode;
        channel_->lineEndingMode = c.lineEndings;
        ASSERT_EQ(LocalFileOpenForDownload(channel_, Spec("file")), noErr) << c.name;
        Send(c.pieces);
        EXPECT_EQ(channel_->status, noErr) << c.name;
        EXPECT_EQ(Contents("file"), c.result) << c.name;
        // Counts bytes in the file, not in the stream: the split CR LF row sends 6 bytes but ends
        // at 4, as each CR LF becomes one LF.
        EXPECT_EQ(channel_->filePosition, SInt64(c.result.size())) << c.name;
    }
}

TEST_F(LocalFileTasksTest, TheWriterPublishesThePendingCRAfterEachBuffer) {
    Make("file", "");
    channel_->transferMode = kTransferModeText;
    channel_->lineEndingMode = kLineEndingLF;
    ASSERT_EQ(LocalFileOpenForDownload(channel_, Spec("file")), noErr);
    ChannelBuffer* b;
    ChannelGetFreeBuffer(channel_, b);
    // The CR ends the buffer, so the writer cannot know yet whether an LF follows. It writes an LF
    // at once and remembers the CR, to drop an LF that opens the next buffer.
    std::memcpy(b->data, "a\r", 2);
    b->length = 2;
    b->endPosition = 2;
    ChannelPostFullBuffer(channel_, b);
    auto published = [&] {
        // The writer is still running, so its fields are read under the region. It publishes them
        // together under the same region, so once startPosition is 2 the others belong to the same
        // buffer.
        ChannelRegion hold(channel_);
        return channel_->startPosition == 2;
    };
    for (int i = 0; i < 200 && !published(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        ChannelRegion hold(channel_);
        EXPECT_EQ(channel_->startPosition, 2);
        EXPECT_TRUE(channel_->pendingCR) << "what a resume record keeps";
        EXPECT_EQ(channel_->filePosition, 2);
    }
    // The writer is waiting for its next buffer; the end of the stream lets it finish.
    ChannelPostEnd(channel_);
    WaitForTasks();
}

TEST_F(LocalFileTasksTest, AWriteCutShortCountsOnlyTheBuffersWrittenWhole) {
    // Queued before the writer starts, the three buffers go out together;
    // a file size limit stops the write inside the second. A resume must
    // start after the first, not inside the second.
    Make("file", "");
    channel_->transferMode = kTransferModeBinary;
    // Three buffers fit in one gathered write, which takes up to four. Each has its own letter and
    // an endPosition at its own end.
    for (int i = 0; i < 3; ++i) {
        ChannelBuffer* b;
        ChannelGetFreeBuffer(channel_, b);
        ASSERT_NE(b, nullptr);
        std::memset(b->data, 'a' + i, kChannelBufferSize);
        b->length = kChannelBufferSize;
        b->endPosition = SInt64(i + 1) * kChannelBufferSize;
        ChannelPostFullBuffer(channel_, b);
    }
    ChannelPostEnd(channel_);
    OSStatus opened;
    {
        vltest::FileSizeLimit limit(kChannelBufferSize + 100000);
        ASSERT_TRUE(limit.Set());
        opened = LocalFileOpenForDownload(channel_, Spec("file"));
        // The wait stays inside the block so that the writer does its work while the limit object
        // exists.
        if (opened == noErr)
            WaitForTasks();
    }
    ASSERT_EQ(opened, noErr);
    EXPECT_EQ(channel_->status, ErrnoToOSStatus(EFBIG));
    ChannelRegion hold(channel_);
    EXPECT_EQ(channel_->filePosition, SInt64(kChannelBufferSize));
    // In binary mode stream and file positions advance alike, so both stop at the end of the first
    // buffer.
    EXPECT_EQ(channel_->startPosition, SInt64(kChannelBufferSize));
}

TEST_F(LocalFileTasksTest, OffsetsPastFourGigabytes) {
    Make("big", "");
    // 5 * 2^30 is 5368709120, more than 32 bits can hold, so an offset narrowed on the way would
    // put the bytes elsewhere.
    const SInt64 at = 5LL << 30;
    channel_->filePosition = at;
    channel_->transferMode = kTransferModeBinary;
    ASSERT_EQ(LocalFileOpenForDownload(channel_, Spec("big")), noErr);
    Send({"tail"});
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/big").c_str(), &st), 0);
    // The size includes the unwritten gap before the offset, so four bytes written there give at +
    // 4.
    EXPECT_EQ(st.st_size, at + 4);
}

TEST_F(LocalFileTasksTest, AFileLockedByAnotherWriterFailsAtOnce) {
    const std::string path = Make("locked", "x");
    int other = open(path.c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    // flock belongs to the open file, not to the process, so this lock shuts out the writer's own
    // open even within one process.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LocalFileOpenForDownload(channel_, Spec("locked")), opWrErr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(channel_->consumer.task, nullptr) << "no task starts";
    // The failed open frees its record, so the same channel can be opened again below.
    EXPECT_EQ(channel_->consumer.taskRecord, nullptr);
    close(other);
    // A missing file is not created.
    EXPECT_EQ(LocalFileOpenForDownload(channel_, Spec("missing")), fnfErr);
    EXPECT_FALSE(vltest::PathExists(dir_ + "/missing"));
}

// A writer asked to keep the file hands on a descriptor that still holds the
// file's lock only when it wrote the whole stream; whatever is not taken is
// closed with the channel, so the file is never left locked.
TEST_F(LocalFileTasksTest, OnlyAWholeDownloadKeepsTheFileLockedForTheSession) {
    // Four ways for a download to go: written whole and taken, aborted, written without asking to
    // keep the file, and written whole but never taken.
    enum Ending { kWhole, kAborted, kNotAsked, kNotTaken };
    for (const Ending ending : {kWhole, kAborted, kNotAsked, kNotTaken}) {
        SCOPED_TRACE(ending);
        const std::string name = "kept" + std::to_string(ending);
        const std::string path = Make(name, "old and longer");
        // The first round uses the channel from SetUp; each round disposes of its channel, so
        // later ones need a new one.
        if (channel_ == nullptr) {
            ASSERT_EQ(TransferChannelCreate(channel_), noErr);
        }
        ASSERT_EQ(LocalFileOpenForDownload(channel_, Spec(name), nullptr, ending != kNotAsked), noErr);
        if (ending == kAborted) {
            // The writer may already hold its second descriptor by now, since it makes that before
            // waiting for bytes. The stream is not marked whole, so TakeWrittenFile closes it and
            // answers -1.
            TransferChannelAbort(channel_, -36);
            WaitForTasks();
        } else {
            Send({"new"});
        }
        // Tries the lock through an open of its own, since a duplicate of the writer's descriptor
        // would share its lock and always succeed. The close gives up the trial lock again.
        const auto lockable = [&path] {
            const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const bool free = other >= 0 && flock(other, LOCK_EX | LOCK_NB) == 0;
            close(other);
            return free;
        };
        if (ending == kNotTaken) {
            // The writer has closed its own descriptor, but the duplicate shares the same lock and
            // holds it on.
            EXPECT_FALSE(lockable());
            TransferChannelDispose(channel_);
            EXPECT_TRUE(lockable());
            continue;
        }
        const int kept = TakeWrittenFile(channel_);
        EXPECT_EQ(kept >= 0, ending == kWhole);
        EXPECT_EQ(TakeWrittenFile(channel_), -1) << "taken once";
        // After an abort the take above closed the duplicate, and without keepAtEnd there was
        // none; just the whole download is still locked, through the descriptor now owned here.
        EXPECT_EQ(lockable(), ending != kWhole);
        if (kept >= 0) {
            EXPECT_EQ(fcntl(kept, F_GETFD), FD_CLOEXEC);
            close(kept);
            EXPECT_TRUE(lockable());
            // The 14 old bytes are cut to the 3 written before the descriptor is handed on.
            EXPECT_EQ(Contents(name), "new");
        }
        TransferChannelAbort(channel_, -128);
        TransferChannelDispose(channel_);
    }
}

TEST_F(LocalFileTasksTest, AnOfferedDescriptorTakesTheBytesWhateverNowStandsAtThePath) {
    // The file made for the download was moved away and a link to another
    // file planted under its name: the bytes still go to the file made.
    const std::string made = Make("file", "");
    const std::string other = Make("other", "keep");
    const int descriptor = open(made.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    // A rename leaves the open descriptor on the same file, so it now leads to "moved" while the
    // name "file" is free for the link.
    ASSERT_EQ(rename(made.c_str(), (dir_ + "/moved").c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), made.c_str()), 0);
    // The offer is found by the file's FileSpec, so the open below must name the same one.
    OfferDownloadDescriptor(Spec("file"), descriptor);
    channel_->transferMode = kTransferModeBinary;
    ASSERT_EQ(LocalFileOpenForDownload(channel_, Spec("file")), noErr);
    Send({"new bytes"});
    // The writer's lock ended with the writer, though the offer is open.
    const int reader = open((dir_ + "/moved").c_str(), O_RDONLY | O_CLOEXEC);
    // The writer opened the file anew through the offer. Had it duplicated the descriptor, its
    // lock would last as long as the offered one stayed open, and this would fail.
    EXPECT_EQ(flock(reader, LOCK_EX | LOCK_NB), 0);
    close(reader);
    // Withdrawn before the close below, as the offer keeps just the number, which could later
    // stand for another file.
    WithdrawDownloadDescriptor(Spec("file"));
    EXPECT_EQ(Contents("moved"), "new bytes");
    EXPECT_EQ(Contents("other"), "keep");
    EXPECT_EQ(close(descriptor), 0) << "the offered descriptor stays the caller's";
}

TEST_F(LocalFileTasksTest, UploadsConvertAndSkipWhatWasSent) {
    // 300 lines of "line\n": 1500 bytes, 1800 once every LF is CR LF.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "line\n";
    std::string wire;
    for (int i = 0; i < 300; ++i)
        wire += "line\r\n";

    struct Case {
        SInt64 skip;
        std::string expected;
    } cases[] = {{0, wire}, {100, wire.substr(100)}, {1800, ""}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        channel_->transferMode = kTransferModeText;
        channel_->lineEndingMode = kLineEndingCRLF;
        // For text the start counts converted bytes, so the reader converts from the beginning of
        // the file and drops what was sent. 100 is 16 lines of 6 bytes and 4 more, so the upload
        // goes on with the CR LF of the 17th line. With 1800 nothing is left to send.
        channel_->startPosition = c.skip;
        Make("up.txt", text);
        ASSERT_EQ(LocalFileOpenForUpload(channel_, Spec("up.txt")), noErr);
        std::vector<std::string> pieces = Receive();
        std::string all;
        for (const std::string& p : pieces)
            all += p;
        EXPECT_EQ(all, c.expected) << "skip " << c.skip;
        // A buffer holding exactly what is still to skip is never posted.
        for (const std::string& p : pieces)
            EXPECT_FALSE(p.empty()) << "skip " << c.skip;
    }
}

TEST_F(LocalFileTasksTest, CRLFUploadsReadHalfBuffers) {
    constexpr size_t kHalf = kChannelBufferSize / 2;
    // Each lone CR becomes CR LF, the worst case for growth. The first read takes kHalf bytes and
    // fills a buffer exactly; the second takes the other 7232 and gives 14464.
    Make("crs", std::string(kHalf + 7232, '\r'));
    channel_->transferMode = kTransferModeText;
    channel_->lineEndingMode = kLineEndingCRLF;
    ASSERT_EQ(LocalFileOpenForUpload(channel_, Spec("crs")), noErr);
    std::vector<std::string> pieces = Receive();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), size_t(kChannelBufferSize)) << "half a buffer read, doubled";
    EXPECT_EQ(pieces[1].size(), 2u * 7232);

    TearDown();
    SetUp();
    Make("crs", "x");
    // A mode that is neither binary nor text still opens the file and starts the task; the task
    // then aborts the channel with -1 before it reads, so bytesDone stays 0.
    channel_->transferMode = 7;
    ASSERT_EQ(LocalFileOpenForUpload(channel_, Spec("crs")), noErr);
    WaitForTasks();
    EXPECT_EQ(channel_->status, -1);
    EXPECT_EQ(channel_->bytesDone, 0);
}

TEST_F(LocalFileTasksTest, BinaryUploadAndEmptySource) {
    std::string data(150000, 'b');
    // The last byte differs from the rest, so a lost or shifted tail shows in the comparison.
    data[149999] = 'e';
    Make("up.bin", data);
    channel_->transferMode = kTransferModeBinary;
    // In binary mode the start is simply an offset in the file, so 50000 bytes are left to come.
    channel_->startPosition = 100000;
    ASSERT_EQ(LocalFileOpenForUpload(channel_, Spec("up.bin")), noErr);
    std::vector<std::string> pieces = Receive();
    std::string all;
    for (const std::string& p : pieces)
        all += p;
    EXPECT_EQ(all, data.substr(100000));
    // Holds the position reached in the file, the skipped 100000 included, not the amount sent
    // this time.
    EXPECT_EQ(channel_->bytesDone, 150000);

    TearDown();
    SetUp();
    ASSERT_EQ(StartEmptySource(channel_), noErr);
    // The task posts the end without a buffer, so the stream closes with no piece at all.
    EXPECT_TRUE(Receive().empty());
}
