// The SFTP transfer tasks between a local file task and sftp-server or the
// misbehaving test server, on a socket pair.
#include "protocols/ssh/SFTPTransferTasks.h"

#include "core/MyCooperativeWaits.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/ssh/SFTPOperations.h"
#include "protocols/ssh/SFTPTestSupport.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace {

using sftptest::SFTPPairTest;

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(generator());
    return s;
}

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class SFTPTransferTasksTest : public SFTPPairTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SFTPPairTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
    }
    void TearDown() override {
        UploadPermissionsShutdown();
        SFTPPairTest::TearDown();
    }

    struct Outcome {
        OSStatus channel = 1;
        double busySeconds = 0; // processor time while the tasks ran
    };

    // Opens the remote file, runs the local file task and the SFTP task of
    // the direction until both end (or, with a limit, until it passes and
    // the transfer is cancelled), then closes the remote file.
    Outcome Transfer(bool download, const std::string& remote, const std::string& local,
                     double cancelAfter = 0) {
        Outcome outcome;
        if (download)
            vltest::WriteWholeFile(dir_ + "/" + local, "");
        Run([&] {
            SetPath(remote);
            SFTPHandle handle{};
            const UInt32 flags =
                download ? kSFTPOpenRead : kSFTPOpenWrite | kSFTPOpenCreate | kSFTPOpenTruncate;
            if (!SFTPOpen(sftp_, session_->path, flags, handle))
                return;
            TransferChannel* channel = nullptr;
            ASSERT_EQ(TransferChannelCreate(channel), noErr);
            channel->transferMode = 2;
            channel->lineEndingMode = 2;
            const FileSpec spec = Spec(local);
            const double started = ProcessSeconds();
            if (download) {
                ASSERT_EQ(LocalFileOpenForDownload(channel, spec), noErr);
                ASSERT_EQ(SFTPStartDownloadTask(channel, sftp_.connection, handle), noErr);
            } else {
                ASSERT_EQ(SFTPStartUploadTask(channel, sftp_.connection, handle, sftp_.writeLength), noErr);
                ASSERT_EQ(LocalFileOpenForUpload(channel, spec), noErr);
            }
            const auto ended = [](void* c) -> Boolean {
                return !ChannelTasksRunning(static_cast<TransferChannel*>(c));
            };
            if (cancelAfter > 0) {
                CooperativeWaitUntil(ended, channel, SInt64(cancelAfter * 1e6));
                outcome.busySeconds = ProcessSeconds() - started;
                TransferChannelAbort(channel, userCanceledErr);
            }
            while (ChannelTasksRunning(channel))
                CooperativeWaitUntil(ended, channel, 1000000);
            outcome.channel = ChannelStatus(channel);
            TransferChannelDispose(channel);
            if (outcome.channel == noErr)
                SFTPCloseAndWait(sftp_, handle);
        });
        return outcome;
    }
};

TEST_F(SFTPTransferTasksTest, DownloadsAndUploadsArriveWholeAtEverySize) {
    const size_t sizes[] = {0, 100, 32768, 32769, 3 * 32768, 65536 * 5 + 17, 2000003};
    for (const bool openssh : {true, false}) {
        if (openssh)
            StartSftpServer();
        else
            StartTestServer();
        ASSERT_NO_FATAL_FAILURE(Init());
        for (size_t size : sizes) {
            SCOPED_TRACE((openssh ? "sftp-server, " : "test server, ") + std::to_string(size));
            const std::string bytes = RandomBytes(size, unsigned(size));
            Make("remote", bytes);
            EXPECT_EQ(Transfer(true, "remote", "down").channel, noErr);
            EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/down") == bytes, true);
            Make("local", bytes);
            EXPECT_EQ(Transfer(false, "up", "local").channel, noErr);
            EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/up") == bytes, true);
            EXPECT_EQ(session_->error, noErr);
        }
    }
    // Each buffer went as WRITEs of 32768 bytes, each at its own offset.
    const std::string requests = Requests();
    EXPECT_NE(requests.find("WRITE 0 32768\nWRITE 32768 32768\nWRITE 65536 32768\nWRITE 98304 32768\n"),
              std::string::npos);
    EXPECT_NE(requests.find("WRITE 327680 17\n"), std::string::npos);
}

// A server that tells its limits gets WRITEs as long as it takes, in
// multiples of 32768 within a channel buffer; one that tells less than
// 32768, refuses to tell or tells nothing gets 32768.
TEST_F(SFTPTransferTasksTest, UploadWritesAreAsLongAsTheServerSaysItTakes) {
    const struct {
        const char* limits;
        UInt32 writeLength;
    } cases[] = {
        {"[262144, 261120, 261120, 64]", 229376}, // as sftp-server tells them
        {"[0, 0, 4194304, 0]", 262144},
        {"[98304, 0, 0, 0]", 65536}, // the packet holds the head too
        {"[0, 0, 20000, 0]", 32768},
        {"\"refuse\"", 32768},
        {nullptr, 32768},
    };
    const std::string bytes = RandomBytes(3 * 262144 + 1000, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limits == nullptr ? "no limits offered" : c.limits);
        StartTestServer(c.limits == nullptr ? "{}" : std::string(R"({"limits": )") + c.limits + "}");
        ASSERT_NO_FATAL_FAILURE(Init());
        EXPECT_EQ(sftp_.writeLength, c.writeLength);
        EXPECT_EQ(Requests().find("EXTENDED") != std::string::npos, c.limits != nullptr);
        Make("local", bytes);
        EXPECT_EQ(Transfer(false, "up", "local").channel, noErr);
        EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/up") == bytes, true);
        // Each buffer's WRITEs follow one another without gap or overlap.
        const std::string requests = Requests();
        const UInt32 w = c.writeLength;
        const UInt32 secondLength = w == 262144 ? w : std::min(w, 262144 - w);
        const std::string second = "WRITE " + std::to_string(w) + " " + std::to_string(secondLength);
        EXPECT_NE(requests.find("WRITE 0 " + std::to_string(c.writeLength) + "\n" + second + "\n"),
                  std::string::npos)
            << requests;
        EXPECT_NE(requests.find("WRITE 786432 1000\n"), std::string::npos) << requests;
        StopServer();
    }
    // OpenSSH's server tells its limits too, and takes what it told.
    StartSftpServer();
    ASSERT_NO_FATAL_FAILURE(Init());
    EXPECT_GT(sftp_.writeLength, 32768u);
    Make("local", bytes);
    EXPECT_EQ(Transfer(false, "up", "local").channel, noErr);
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/up") == bytes, true);
}

// A server that caps its reads is asked again for the rest of each block, in
// order: nothing is lost.
TEST_F(SFTPTransferTasksTest, AServerThatCapsItsReadsStillDeliversTheWholeFile) {
    StartTestServer(R"({"cap_read": 10000})");
    ASSERT_NO_FATAL_FAILURE(Init());
    for (size_t size : {size_t(100), size_t(32768), size_t(1000003)}) {
        SCOPED_TRACE(size);
        const std::string bytes = RandomBytes(size, 7);
        Make("remote", bytes);
        EXPECT_EQ(Transfer(true, "remote", "down").channel, noErr);
        EXPECT_TRUE(vltest::ReadWholeFile(dir_ + "/down") == bytes);
    }
}

// Malformed or failing READ replies end the download with their code; the
// connection is then broken, so the session ends.
TEST_F(SFTPTransferTasksTest, HostileReadRepliesFailTheDownload) {
    const struct {
        const char* tweaks;
        size_t size;
        OSStatus status;
    } cases[] = {
        {R"({"reply": {"READ": "id0"}})", 100000, kSFTPTaskMalformedErr},
        {R"({"reply": {"READ": "id17"}})", 100000, kSFTPTaskMalformedErr},
        {R"({"reply": {"READ": "twice"}})", 100000, kSFTPTaskMalformedErr},
        {R"({"reply": {"READ": "len8"}})", 100000, kSFTPTaskMalformedErr},
        {R"({"reply": {"READ": "len34001"}})", 100000, kSFTPTaskMalformedErr},
        {R"({"reply": {"READ": "data0"}})", 100000, kSFTPTaskMalformedErr},
        {R"({"reply": {"READ": "datapast"}})", 100000, kSFTPTaskMalformedErr},
        {R"({"reply": {"READ": "datalong"}})", 100000, kSFTPTaskMalformedErr},
        {R"({"reply": {"READ": "name"}})", 100000, kSFTPTaskUnexpectedErr},
        {R"({"reply": {"READ": "denied"}})", 100000, kSFTPPermissionDeniedErr},
        {R"({"data_after_end": true})", 100, kSFTPFailureErr},
        // Accepted: a reply of exactly 34000 bytes, and a STATUS 0, which
        // ends the file.
        {R"({"reply": {"READ": "len34000"}})", 100000, noErr},
        {R"({"reply": {"READ": "status0"}})", 100000, noErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tweaks);
        StartTestServer(c.tweaks);
        ASSERT_NO_FATAL_FAILURE(Init());
        Make("remote", RandomBytes(c.size, 3));
        EXPECT_EQ(Transfer(true, "remote", "down").channel, c.status);
        EXPECT_EQ(SSHProcessFailed(sftp_.connection), c.status != noErr);
        if (c.status == noErr) {
            EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/down"), "");
        }
    }
}

TEST_F(SFTPTransferTasksTest, ARefusedWriteFailsTheUpload) {
    StartTestServer(R"({"reply": {"WRITE": "denied"}})");
    ASSERT_NO_FATAL_FAILURE(Init());
    Make("local", RandomBytes(100000, 1));
    EXPECT_EQ(Transfer(false, "up", "local").channel, kSFTPPermissionDeniedErr);
    EXPECT_TRUE(SSHProcessFailed(sftp_.connection));
}

// Each WRITE reply is matched to its request by id: replies out of order
// complete the upload, and a second reply to one WRITE fails it.
TEST_F(SFTPTransferTasksTest, WriteRepliesAreMatchedByTheirIDs) {
    const struct {
        const char* tweaks;
        OSStatus status;
    } cases[] = {
        {R"({"reverse_writes": 8})", noErr},
        {R"({"reply": {"WRITE": "twice"}})", kSFTPTaskMalformedErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tweaks);
        StartTestServer(c.tweaks);
        ASSERT_NO_FATAL_FAILURE(Init());
        const std::string bytes = RandomBytes(96 * 32768, 6); // a whole number of reversed groups
        Make("local", bytes);
        EXPECT_EQ(Transfer(false, "up", "local").channel, c.status);
        if (c.status == noErr) {
            EXPECT_TRUE(vltest::ReadWholeFile(dir_ + "/up") == bytes);
        }
        EXPECT_EQ(SSHProcessFailed(sftp_.connection), c.status != noErr);
    }
}

// The data is out but the server never answers: no more than 64 WRITEs go
// out, the task waits on the socket, costing no processor time, and a cancel
// ends it at once.
TEST_F(SFTPTransferTasksTest, WithheldWriteRepliesAreAwaitedQuietlyAndACancelEndsTheWait) {
    StartTestServer(R"({"withhold_writes": true})");
    ASSERT_NO_FATAL_FAILURE(Init());
    Make("local", RandomBytes(4 << 20, 2));
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = Transfer(false, "up", "local", 1.5);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(outcome.channel, userCanceledErr);
    EXPECT_LT(outcome.busySeconds, 0.5);
    EXPECT_LT(seconds, 10.0);
    // The server logs each WRITE as it takes it, maybe after the cancel.
    const auto writes = [&] {
        const std::string requests = Requests();
        size_t n = 0;
        for (size_t at = requests.find("WRITE "); at != std::string::npos; at = requests.find("WRITE ", at + 1))
            ++n;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writes() < kSFTPWritesInFlight && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(writes(), size_t(kSFTPWritesInFlight));
}

TEST_F(SFTPTransferTasksTest, StatusCodesMapToTheTasksErrors) {
    const OSStatus expected[] = {noErr,    -8003004, -8003005, -8003006, -8003007,
                                 -8003008, -8003010, -8003010, -8003009, -8003010};
    for (UInt32 status = 0; status < 10; ++status)
        EXPECT_EQ(SFTPStatusToError(status), expected[status]) << status;
}

} // namespace
