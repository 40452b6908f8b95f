#include "protocols/engine/PartialDownloads.h"

#include "CarbonCore/AppleDouble.h"
#include "CarbonCore/Timing.h"
#include "CoreFoundation/CFDate.h"
#include "core/MyFileOps.h"
#include "protocols/engine/DownloadsTestSupport.h"
#include "protocols/engine/LocalFileTasks.h"
#include "protocols/engine/SessionServices.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>

namespace {

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 131 + i / 4093) & 0xFF);
    return s;
}

// A binary FTP download of `url` into `local`, as a request sets it up.
void SetUpDownload(ProtocolSession& s, const char* url, const FileSpec& local) {
    s.op = kOpRetrieve;
    s.kind = kProtocolFTP;
    s.url = url;
    s.transferMode = kTransferBinary;
    s.localItem = local;
}

using PartialDownloadsTest = DownloadsTest;

TEST(PartialFileTypes, FamiliesAndDigits) {
    const struct {
        OSType type;
        bool partial;
    } cases[] = {{'bzy0', true},  {'bzy9', true},  {'Pel5', true},
                 {'bzyx', false}, {'Bzy1', false}, {'TEXT', false}};
    for (const auto& c : cases)
        EXPECT_EQ(bool(IsPartialFileType(c.type)), c.partial) << vltest::FourCharText(c.type);
    EXPECT_EQ(PartialFileType(12), OSType('bzy0'));
    EXPECT_EQ(PartialFileType(-1), OSType('bzy0'));
    EXPECT_EQ(PartialFileType(7), OSType('bzy7'));
    EXPECT_EQ(PartialFileTypeWithPrefix('Pel5', true), OSType('bzy5'));
    EXPECT_EQ(PartialFileTypeWithPrefix('bzy3', false), OSType('Pel3'));
}

// A download that stops keeps its data with the record after it, when more
// than 8192 server bytes came; 8192 itself is not worth it.
TEST_F(PartialDownloadsTest, AnInterruptedDownloadIsKeptOnlyPast8192ServerBytes) {
    for (SInt64 offset : {SInt64(8192), SInt64(8193)}) {
        const FileSpec target = Target("f" + std::to_string(offset));
        FSIORefNum journal = 0;
        ResumeInfo made;
        ASSERT_EQ(OpenPartialDownloadJournal(target, journal, &made), noErr);
        EXPECT_TRUE(IsPartialDownloadBusy(target));
        FSIORefNum again = 0;
        EXPECT_EQ(OpenPartialDownloadJournal(target, again), kNotPartialDownloadErr);
        const std::string data = Pattern(9000);
        vltest::WriteWholeFile(PathOf(target), data); // what the writer left
        ResumeInfo record;
        ASSERT_EQ(ReadJournalResumeInfo(journal, record), noErr);
        // The record handed out with a new journal is the one it holds.
        String2502 madeURL, heldURL;
        GetResumeInfoURL(made, madeURL);
        GetResumeInfoURL(record, heldURL);
        EXPECT_EQ(madeURL.View(), heldURL.View());
        EXPECT_EQ(made.operation, record.operation);
        EXPECT_EQ(made.serverOffset, record.serverOffset);
        record.serverOffset = offset;
        record.dataLength = 9000;
        ASSERT_EQ(WriteJournalResumeInfo(journal, record), noErr);
        // The program ends during the download; the next start settles it.
        MyFSCloseFork(journal);
        RebuildPartialDownloadRegistry();
        KeepOrDeletePartialDownload(target);
        EXPECT_EQ(CountPartialDownloadJournals(), 0u);
        const std::string path = PathOf(target);
        if (offset <= kKeepPartialDownloadAbove) {
            EXPECT_FALSE(vltest::PathExists(path)) << offset;
            continue;
        }
        const std::string kept = vltest::ReadWholeFile(path);
        ASSERT_EQ(kept.size(), 9000u + kResumeInfoSize);
        EXPECT_EQ(kept.substr(0, 9000), data);
        ResumeInfo trailing;
        ASSERT_EQ(ReadResumeInfoFromFile(target, trailing), noErr);
        EXPECT_EQ(trailing.serverOffset, offset);
        EXPECT_EQ(trailing.dataLength, 9000);
        EXPECT_TRUE(IsPartialDownloadFile(target));
        EXPECT_FALSE(IsPartialDownloadBusy(target));
    }
}

// The types a download passes through (the new file's, its journal's, the
// busy and progress types) are written without waiting for the disk; the kept
// type a stopped download ends with is synced, once, and a whole file ends
// with none: its sidecar goes. Every type reads back whole either way.
TEST_F(PartialDownloadsTest, OnlyTheTypeADownloadEndsWithIsSyncedToTheDisk) {
    for (const bool stopped : {false, true}) {
        const UInt64 before = FSSyncedSidecarWrites();
        const FileSpec target = Target(stopped ? "stopped" : "whole");
        ProtocolSession s;
        SetUpDownload(s, "fDN ftp://h.test/file", target);
        s.totalSize = 40000;
        PrepareLocalFile(s);
        ChooseResumeOffset(s);
        ASSERT_EQ(TransferChannelCreate(s.channel), noErr);
        EXPECT_EQ(CountPartialDownloadJournals(), 1u);
        const SInt64 done = stopped ? 20000 : 40000;
        vltest::WriteWholeFile(PathOf(target), Pattern(size_t(done)));
        {
            ChannelRegion hold(s.channel);
            s.channel->startPosition = s.channel->filePosition = s.channel->bytesDone = done;
        }
        s.lastCheckpointTick = TickCount() - 61;
        UpdateTransferProgress(s);
        FInfo info{};
        ASSERT_EQ(GetFinderInfo(target, info), noErr);
        EXPECT_EQ(info.fdType, stopped ? OSType('bzy4') : OSType('bzy9'));
        EXPECT_EQ(info.fdCreator, kVarnlodeCreator);
        EXPECT_EQ(FSSyncedSidecarWrites(), before) << stopped;

        FinishLocalFile(s, stopped);
        TransferChannelDispose(s.channel);
        EXPECT_EQ(FSSyncedSidecarWrites(), before + (stopped ? 1 : 0)) << stopped;
        EXPECT_EQ(std::filesystem::exists(AppleDoubleSidecarPath(PathOf(target))), stopped);
        ASSERT_EQ(GetFinderInfo(target, info), noErr);
        EXPECT_EQ(info.fdType, stopped ? OSType('Pel4') : OSType(0)) << stopped;
        EXPECT_EQ(CountPartialDownloadJournals(), 0u);
        UnregisterPartialFile(target);
    }
}

// An item's target is made bare (CreateDownloadTarget). A file too small to
// keep stays bare and goes when its download fails before its first byte;
// any other (its size unknown too) becomes a partial download with its
// journal before the first byte, made at once or after the transfer command,
// and a stop past 8192 bytes keeps its data with the record after it.
TEST_F(PartialDownloadsTest, AnItemsBareTargetIsJournalledBeforeItsFirstByteWhenWorthKeeping) {
    const struct {
        const char* name;
        SInt64 size;
        bool later;
        bool kept;
    } cases[] = {
        {"small", 4096, false, false},    {"small later", 4096, true, false}, {"big", 40000, false, true},
        {"big later", 40000, true, true}, {"unknown", 0, false, true},
    };
    const FileSpec folder = SpecOf(downloads_);
    UInt32 dirID = 0;
    ASSERT_EQ(GetFolderDirID(folder, dirID), noErr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileSpec target;
        MakeFileSpec(folder.volume, dirID, String255(c.name), target);
        ASSERT_EQ(
            CreateDownloadTarget(fnfErr, false, String2502("fDN ftp://h.test/file"), 2, 2, false, target),
            noErr);
        ProtocolSession s;
        SetUpDownload(s, "fDN ftp://h.test/file", target);
        s.totalSize = c.size;
        PrepareLocalFile(s, c.later);
        ChooseResumeOffset(s);
        if (c.later)
            MakeLaterJournal(s);
        EXPECT_EQ(bool(IsPartialDownloadFile(target)), c.kept);
        EXPECT_EQ(CountPartialDownloadJournals(), c.kept ? 1u : 0u);
        EXPECT_EQ(s.partialFork != 0, c.kept);
        if (!c.kept) {
            // Nothing came: nothing is left.
            AbandonLocalFile(s);
            EXPECT_FALSE(vltest::PathExists(PathOf(target)));
            continue;
        }
        ASSERT_EQ(TransferChannelCreate(s.channel), noErr);
        const std::string data = Pattern(20000);
        vltest::WriteWholeFile(PathOf(target), data);
        {
            ChannelRegion hold(s.channel);
            s.channel->startPosition = s.channel->filePosition = s.channel->bytesDone = 20000;
        }
        s.lastCheckpointTick = TickCount() - 61;
        UpdateTransferProgress(s);
        s.error = -36;
        FinishLocalFile(s, true);
        TransferChannelDispose(s.channel);
        const std::string kept = vltest::ReadWholeFile(PathOf(target));
        ASSERT_EQ(kept.size(), data.size() + kResumeInfoSize);
        EXPECT_TRUE(kept.compare(0, data.size(), data) == 0);
        ResumeInfo record;
        ASSERT_EQ(ReadResumeInfoFromFile(target, record), noErr);
        EXPECT_EQ(record.serverOffset, 20000);
        EXPECT_EQ(CountPartialDownloadJournals(), 0u);
        UnregisterPartialFile(target);
    }
}

// The writer of a whole stream hands on its descriptor, which keeps the file
// locked until the local file is finished: a download that ends whole is
// settled through it, one that fails after it (the server's reply, say)
// gives it up before its partial type is set, and neither leaves the file
// locked. A progress step after the writer ended would wait for that lock.
TEST_F(PartialDownloadsTest, TheWritersKeptDescriptorNeitherBlocksNorOutlivesTheFinish) {
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed);
        const FileSpec target = Target(failed ? "failed" : "whole");
        ProtocolSession s;
        SetUpDownload(s, "fDN ftp://h.test/file", target);
        s.totalSize = 40000;
        PrepareLocalFile(s);
        ChooseResumeOffset(s);
        ASSERT_EQ(TransferChannelCreate(s.channel), noErr);
        ConfigureChannel(s);
        ASSERT_EQ(LocalFileOpenForDownload(s.channel, target, LocalItemRef(s), true), noErr);
        const std::string data = Pattern(40000);
        ChannelBuffer* b;
        ChannelGetFreeBuffer(s.channel, b);
        ASSERT_NE(b, nullptr);
        std::memcpy(b->data, data.data(), data.size());
        b->length = UInt32(data.size());
        b->endPosition = SInt64(data.size());
        ChannelPostFullBuffer(s.channel, b);
        ChannelPostEnd(s.channel);
        s.lastCheckpointTick = TickCount() - 61;
        WaitForChannel(s);
        Boolean writerLocks = false;
        ASSERT_GE(WriterLockDescriptor(s.channel, writerLocks), 0);

        FinishLocalFile(s, failed);
        EXPECT_EQ(WriterLockDescriptor(s.channel, writerLocks), -1);
        TransferChannelDispose(s.channel);
        FInfo info{};
        ASSERT_EQ(GetFinderInfo(target, info), noErr);
        // A stopped download is left in the stopped family; its digit is the
        // progress a step may have shown while the writer ran.
        if (failed)
            EXPECT_EQ(info.fdType, PartialFileTypeWithPrefix(info.fdType, false));
        else
            EXPECT_EQ(info.fdType, OSType(0));
        EXPECT_EQ(IsPartialFileType(info.fdType), failed);
        const int other = open(PathOf(target).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
        EXPECT_EQ(vltest::ReadWholeFile(PathOf(target)).substr(0, data.size()), data);
        EXPECT_EQ(CountPartialDownloadJournals(), 0u);
        UnregisterPartialFile(target);
    }
}

// A folder download makes each file fresh and offers its descriptor: such a
// file gets no journal (nothing in it to resume); a whole one is left bare,
// with the dates of now, and one that stopped before anything worth keeping
// came goes.
TEST_F(PartialDownloadsTest, AFileMadeFreshForAFolderDownloadIsSettledWithoutAJournal) {
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed);
        const std::string path = downloads_ + (failed ? "/stopped" : "/whole");
        const int made = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(made, 0);
        const FileSpec target = SpecOf(path);
        OfferDownloadDescriptor(target, made);
        ProtocolSession s;
        SetUpDownload(s, "fDN ftp://h.test/file", target);
        PrepareLocalFile(s);
        ChooseResumeOffset(s);
        EXPECT_EQ(CountPartialDownloadJournals(), 0u);
        EXPECT_EQ(s.partialFork, 0);
        EXPECT_FALSE(s.resuming);
        ASSERT_EQ(TransferChannelCreate(s.channel), noErr);
        ConfigureChannel(s);
        ASSERT_EQ(LocalFileOpenForDownload(s.channel, target, LocalItemRef(s), true), noErr);
        const std::string data = Pattern(5000);
        ChannelBuffer* b;
        ChannelGetFreeBuffer(s.channel, b);
        ASSERT_NE(b, nullptr);
        std::memcpy(b->data, data.data(), data.size());
        b->length = UInt32(data.size());
        b->endPosition = SInt64(data.size());
        ChannelPostFullBuffer(s.channel, b);
        ChannelPostEnd(s.channel);
        WaitForChannel(s);
        const CFAbsoluteTime before = CFAbsoluteTimeGetCurrent();
        FinishLocalFile(s, failed);
        TransferChannelDispose(s.channel);
        WithdrawDownloadDescriptor(target);
        close(made);
        if (failed) {
            EXPECT_FALSE(vltest::PathExists(path));
            continue;
        }
        EXPECT_EQ(vltest::ReadWholeFile(path), data);
        EXPECT_FALSE(std::filesystem::exists(AppleDoubleSidecarPath(path)));
        LocalItemInfo info{};
        ASSERT_EQ(GetLocalItemInfo(target, info), noErr);
        EXPECT_EQ(info.type, OSType(0));
        // Whole seconds of the settle: neither date is older than the second
        // the settle began in.
        EXPECT_GE(info.modificationDate, std::floor(before) - 1);
        EXPECT_GE(info.creationDate, std::floor(before) - 1);
        EXPECT_LE(info.creationDate, CFAbsoluteTimeGetCurrent());
        EXPECT_FALSE(IsLocalFileInUse(target));
    }
}

// Preparing a download's local file makes it when missing and turns a
// partial type busy; only a partial download of this program with a record
// gets a journal (a file made here has none yet).
TEST_F(PartialDownloadsTest, PreparingALocalFileJournalsOnlyThisProgramsPartialFiles) {
    const struct {
        const char* name;
        OSType type, creator; // 0: the file is missing
        OSType busy;
        UInt32 journals;
    } cases[] = {
        {"missing", 0, 0, 'bzy0', 0},
        {"stopped", 'Pel3', kVarnlodeCreator, 'bzy3', 1},
        {"foreign", 'Pel3', 'ttxt', 'bzy3', 0},
        {"text", 'TEXT', 'ttxt', 'TEXT', 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileSpec local = Target(c.name);
        if (c.type == 0) {
            UnregisterPartialFile(local);
            ASSERT_EQ(DeleteItem(local), noErr);
        } else {
            FInfo info{};
            ASSERT_EQ(GetFinderInfo(local, info), noErr);
            info.fdType = c.type;
            info.fdCreator = c.creator;
            ASSERT_EQ(SetFinderInfo(local, info), noErr);
        }
        ProtocolSession s;
        SetUpDownload(s, "fDN ftp://h.test/file", local);
        PrepareLocalFile(s);
        FInfo info{};
        ASSERT_EQ(GetFinderInfo(local, info), noErr);
        EXPECT_EQ(info.fdType, c.busy);
        EXPECT_EQ(CountPartialDownloadJournals(), c.journals);
        EXPECT_EQ(s.partialFork != 0, c.journals != 0);
        AbandonLocalFile(s);
        EXPECT_EQ(CountPartialDownloadJournals(), 0u);
    }
}

// A new target's journal starts from the record the target was made with,
// unless the file changed since, or another file took its name (the target
// moved away, or not): then from the record the file of the name holds.
TEST_F(PartialDownloadsTest, ANewTargetsJournalTakesTheRecordTheFileHolds) {
    enum { kAsMade, kChanged, kReplaced, kMoved };
    for (const int how : {kAsMade, kChanged, kReplaced, kMoved}) {
        SCOPED_TRACE(how);
        const FileSpec target = Target("t" + std::to_string(how), "fDN ftp://h.test/made");
        const bool changed = how != kAsMade;
        const std::string path = PathOf(target);
        if (how == kMoved) {
            FSRef ref;
            ASSERT_EQ(FileSpecToFSRef(target, ref), noErr);
            const HFSUniStr255 moved = Name("moved");
            ASSERT_EQ(FSRenameUnicode(&ref, moved.length, moved.unicode, 0, nullptr), noErr);
        }
        if (how == kReplaced || how == kMoved) {
            const FileSpec other = Target("other" + std::to_string(how), "fDN ftp://h.test/other");
            // The other file and its sidecar take the name.
            const std::string from = PathOf(other);
            const auto sidecar = [](const std::string& item) {
                const size_t slash = item.rfind('/');
                return item.substr(0, slash + 1) + "._" + item.substr(slash + 1);
            };
            ASSERT_EQ(rename(from.c_str(), path.c_str()), 0);
            ASSERT_EQ(rename(sidecar(from).c_str(), sidecar(path).c_str()), 0);
        } else if (how == kChanged) {
            ResumeInfo other;
            FillResumeInfo(other, String2502("fDN ftp://h.test/other"), kTransferBinary, kOpRetrieve);
            FSIORefNum fork = 0;
            ASSERT_EQ(OpenDataFork(target, fsRdWrPerm, fork), noErr);
            ASSERT_EQ(WriteResumeInfo(fork, other, 0), noErr);
            MyFSCloseFork(fork);
        }
        ProtocolSession s;
        SetUpDownload(s, "fDN ftp://h.test/made", target);
        PrepareLocalFile(s);
        ASSERT_NE(s.partialFork, 0);
        ResumeInfo held;
        ASSERT_EQ(ReadJournalResumeInfo(s.partialFork, held), noErr);
        String2502 url, heldURL;
        GetResumeInfoURL(s.resumeRecord, url);
        GetResumeInfoURL(held, heldURL);
        const char* expected = changed ? "fDN ftp://h.test/other" : "fDN ftp://h.test/made";
        EXPECT_EQ(url.View(), expected);
        EXPECT_EQ(heldURL.View(), expected);
        AbandonLocalFile(s);
    }
}

TEST_F(PartialDownloadsTest, TheRebuildKeepsJournalsOfPartialFilesAndDeletesTheRest) {
    const FileSpec kept = Target("kept");
    const FileSpec gone = Target("gone");
    for (const FileSpec& f : {kept, gone}) {
        FSIORefNum journal = 0;
        ASSERT_EQ(OpenPartialDownloadJournal(f, journal), noErr);
        MyFSCloseFork(journal); // the program ends during the download
    }
    DeleteItem(gone);
    vltest::WriteWholeFile(journals_ + "/someone else's", "x");
    ASSERT_EQ(mkdir((journals_ + "/a folder").c_str(), 0755), 0);
    vltest::WriteWholeFile(journals_ + "/looks ours", "too short for a record");
    ASSERT_EQ(SetFinderInfo(SpecOf(journals_ + "/looks ours"), FInfo{'bzy0', 'Varn', 0, {0, 0}, 0}), noErr);

    ASSERT_EQ(RebuildPartialDownloadRegistry(), noErr);
    EXPECT_EQ(CountPartialDownloadJournals(), 1u);
    EXPECT_FALSE(vltest::PathExists(journals_ + "/someone else's"));
    EXPECT_FALSE(vltest::PathExists(journals_ + "/a folder"));
    EXPECT_FALSE(vltest::PathExists(journals_ + "/looks ours"));
    EXPECT_FALSE(IsPartialDownloadBusy(kept)) << "its journal is closed after a restart";

    // Shutdown leaves a journal that still leads somewhere, and so the folder.
    PartialDownloadsShutdown();
    EXPECT_TRUE(vltest::PathExists(journals_ + "/kept"));
    SInt32 code = 0;
    ASSERT_EQ(PartialDownloadsStartup(code), noErr);
    EXPECT_EQ(CountPartialDownloadJournals(), 1u);
    DeletePartialDownload(kept);
    EXPECT_EQ(CountPartialDownloadJournals(), 0u);
    PartialDownloadsShutdown();
    EXPECT_FALSE(vltest::PathExists(journals_)) << "empty: removed";
    ASSERT_EQ(PartialDownloadsStartup(code), noErr);
}

// The tail of a file whose download never finished is data. When that data
// happens to be a record (a partial download of a partial download), the
// journal still says where the download stood.
TEST_F(PartialDownloadsTest, AFileWithAJournalIsReadFromItsJournalNotItsTail) {
    const FileSpec target = Target("nested.part", "fDN ftp://h.test/nested.part");
    ResumeInfo inner;
    FillResumeInfo(inner, String2502("fDN ftp://elsewhere.test/other"), 2, 2);
    inner.serverOffset = inner.dataLength = 123456789;
    FSIORefNum journal = 0;
    ASSERT_EQ(OpenPartialDownloadJournal(target, journal), noErr);
    ResumeInfo record;
    ASSERT_EQ(ReadJournalResumeInfo(journal, record), noErr);
    record.serverOffset = record.dataLength = 20000;
    ASSERT_EQ(WriteJournalResumeInfo(journal, record), noErr);
    MyFSCloseFork(journal);
    // The received bytes end with the inner file's own record.
    FSIORefNum fork = 0;
    ASSERT_EQ(OpenDataFork(target, fsRdWrPerm, fork), noErr);
    ASSERT_EQ(WriteForkExactly(fork, fsFromStart, 0, 20000, Pattern(20000).data()), noErr);
    ASSERT_EQ(WriteResumeInfo(fork, inner, 20000), noErr);
    MyFSCloseFork(fork);
    ASSERT_EQ(RebuildPartialDownloadRegistry(), noErr);

    FileSpec located;
    ResumeInfo found;
    ASSERT_EQ(LocatePartialDownload(target, located, found), noErr);
    EXPECT_EQ(found.serverOffset, 20000);
    String2502 url;
    GetResumeInfoURL(found, url);
    EXPECT_EQ(url.Str(), "fDN ftp://h.test/nested.part");
}

// A writer killed at any moment leaves a journal that a restart finds and
// that never claims more than the file holds; the kept file is its data and
// the record.
TEST_F(PartialDownloadsTest, AWriterKilledAtAnyPointLeavesAResumableFile) {
    std::mt19937 random(29);
    const std::string data = Pattern(4 << 20);
    for (int round = 0; round < 12; ++round) {
        const FileSpec target = Target("killed" + std::to_string(round));
        const std::string path = PathOf(target);
        const pid_t child = fork();
        if (child == 0) {
            // The writer: data first, then the channel's counters, then the
            // checkpoint, as a download's tasks and session do.
            ProtocolSession s;
            SetUpDownload(s, "fDN ftp://h.test/file", target);
            PrepareLocalFile(s);
            ChooseResumeOffset(s);
            if (TransferChannelCreate(s.channel) != noErr)
                _exit(1);
            const int fd = open(path.c_str(), O_WRONLY);
            std::mt19937 sizes(round);
            SInt64 at = 0;
            while (at < SInt64(data.size())) {
                const size_t n = std::min<size_t>(1 + sizes() % 30000, data.size() - size_t(at));
                if (pwrite(fd, data.data() + at, n, at) != ssize_t(n))
                    _exit(2);
                at += SInt64(n);
                {
                    ChannelRegion hold(s.channel);
                    s.channel->startPosition = s.channel->filePosition = s.channel->bytesDone = at;
                }
                s.lastCheckpointTick = TickCount() - 61;
                UpdateTransferProgress(s);
            }
            for (;;)
                pause();
        }
        ASSERT_GT(child, 0);
        usleep(useconds_t(1000 + random() % 40000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        // The next start of the program.
        ASSERT_EQ(RebuildPartialDownloadRegistry(), noErr);
        FileSpec located;
        ResumeInfo record;
        ASSERT_EQ(LocatePartialDownload(target, located, record), noErr) << round;
        EXPECT_EQ(record.serverOffset, record.dataLength) << round;
        const std::string written = vltest::ReadWholeFile(path);
        ASSERT_LE(record.dataLength, SInt64(written.size())) << round;
        EXPECT_EQ(written.compare(0, size_t(record.dataLength), data, 0, size_t(record.dataLength)), 0)
            << round;

        KeepOrDeletePartialDownload(target);
        EXPECT_EQ(CountPartialDownloadJournals(), 0u);
        if (record.serverOffset <= kKeepPartialDownloadAbove) {
            EXPECT_FALSE(vltest::PathExists(path)) << round;
            continue;
        }
        const std::string kept = vltest::ReadWholeFile(path);
        ASSERT_EQ(kept.size(), size_t(record.dataLength) + kResumeInfoSize) << round;
        EXPECT_EQ(kept.compare(0, size_t(record.dataLength), data, 0, size_t(record.dataLength)), 0) << round;
        ResumeInfo trailing;
        ASSERT_EQ(ReadResumeInfoFromFile(target, trailing), noErr) << round;
        EXPECT_EQ(trailing.serverOffset, record.serverOffset) << round;
        UnregisterPartialFile(target);
        DeleteItem(target);
    }
}

} // namespace
