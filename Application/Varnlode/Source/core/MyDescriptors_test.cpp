#include "core/MyDescriptors.h"

#include "core/ItemReferences.h"
#include "core/MyMPServices.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Owns both ends of a pipe. CloseDescriptor sets the variable to -1 and accepts -1, so a test may
// close one end early and the destructor will not close that number a second time.
struct Pipe {
    int r = -1, w = -1;
    Pipe() { EXPECT_EQ(MyPipe(r, w), noErr); }
    ~Pipe() {
        CloseDescriptor(r);
        CloseDescriptor(w);
    }
};

TEST(DescriptorSet, MembersOnlyWithinTheSet) {
    DescriptorSet set;
    ZeroDescriptorSet(set);
    AddToDescriptorSet(5, set);
    AddToDescriptorSet(1023, set);
    AddToDescriptorSet(1024, set); // beyond the set: ignored, nothing overwritten
    AddToDescriptorSet(-1, set);
    EXPECT_TRUE(IsInDescriptorSet(5, set));
    EXPECT_TRUE(IsInDescriptorSet(1023, set));
    EXPECT_FALSE(IsInDescriptorSet(1024, set));
    EXPECT_FALSE(IsInDescriptorSet(6, set));
    RemoveFromDescriptorSet(5, set);
    EXPECT_FALSE(IsInDescriptorSet(5, set));
}

TEST(WaitForDescriptor, TimeOutReadinessAndAbortWinning) {
    Pipe data, abort;
    SetNonBlocking(data.r);
    // The pipe is empty, so a time-out of 0 polls once and reports a time-out even though an abort
    // descriptor is given. The next line waits 1000 microseconds without one.
    EXPECT_EQ(WaitForDescriptor(kWaitForRead, data.r, abort.r, 0), kWaitTimedOutErr);
    EXPECT_EQ(WaitForDescriptor(kWaitForRead, data.r, -1, 1000), kWaitTimedOutErr);
    // An empty pipe has room, so its write end is ready at once and the unlimited wait returns.
    EXPECT_EQ(WaitForDescriptor(kWaitForWrite, data.w, abort.r, -1), noErr);
    ASSERT_EQ(write(data.w, "x", 1), 1);
    EXPECT_EQ(WaitForDescriptor(kWaitForRead, data.r, abort.r, -1), noErr);
    // This byte is never read, so the abort descriptor stays readable for the rest of the test.
    // The data byte is still unread too, which makes both ready in the next two waits.
    ASSERT_EQ(write(abort.w, "q", 1), 1);
    EXPECT_EQ(WaitForDescriptor(kWaitForRead, data.r, abort.r, -1), kWaitAbortedErr);
    EXPECT_EQ(WaitForDescriptor(kWaitForRead, data.r, abort.r, 0), kWaitAbortedErr);
    // A read blocked on an empty pipe is ended by the abort descriptor too.
    char c;
    // Takes the data byte out, so that the following read finds nothing and has to wait. The read
    // end must be non-blocking for this: a blocking read would hang in the system, where the abort
    // descriptor cannot end it.
    ASSERT_EQ(read(data.r, &c, 1), 1);
    SInt64 done = 0;
    EXPECT_EQ(ReadDescriptor(data.r, &c, 1, -1, done, abort.r, -1), kWaitAbortedErr);
    // A closed descriptor is an error, not a wait.
    EXPECT_EQ(WaitForDescriptor(kWaitForRead, 1000000, -1, -1), -3153);
}

TEST(WaitForDescriptor, DescriptorsAboveTheSelectLimit) {
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // A new descriptor's number must be below the soft limit, so duplicates at 1100 and 1150 need
    // it raised. It can go no higher than the hard limit, hence the minimum.
    if (saved.rlim_cur < 1200) {
        rlimit raised = saved;
        raised.rlim_cur = std::min<rlim_t>(1200, saved.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Pipe abort;
    // F_DUPFD takes the lowest free number from the given one up. Both duplicates therefore lie
    // above 1023, the last number an fd_set can hold, and a wait built on select alone could not
    // watch them.
    int high = fcntl(pair[0], F_DUPFD, 1100);
    int highAbort = fcntl(abort.r, F_DUPFD, 1150);
    ASSERT_GE(high, 1100);
    ASSERT_GE(highAbort, 1150);
    SetNonBlocking(high);
    EXPECT_EQ(WaitForDescriptor(kWaitForRead, high, highAbort, 0), kWaitTimedOutErr);
    ASSERT_EQ(write(pair[1], "hello", 5), 5);
    char buf[5];
    SInt64 done = 0;
    EXPECT_EQ(ReadDescriptor(high, buf, sizeof buf, -1, done, highAbort, -1), noErr);
    EXPECT_EQ(done, 5);
    ASSERT_EQ(write(abort.w, "q", 1), 1);
    EXPECT_EQ(ReadDescriptor(high, buf, sizeof buf, -1, done, highAbort, -1), kWaitAbortedErr);
    // With the peer closed and its five bytes already read, the socket is at end of file. The read
    // passes -1 for the abort descriptor because the byte written to that pipe is still there.
    close(pair[1]);
    EXPECT_EQ(ReadDescriptor(high, buf, sizeof buf, -1, done, -1, -1), eofErr);
    close(high);
    close(highAbort);
    close(pair[0]);
    setrlimit(RLIMIT_NOFILE, &saved);
}

// The process number at the end keeps test programs running at the same time from using the same
// file.
std::string TempPath(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name + std::to_string(getpid());
}

TEST(ReadDescriptor, CurrentPositionOrOffsetAndShortFile) {
    std::string path = TempPath("sixty");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string sixty;
    // The bytes are A to Z twice, then A to H. Offset 50 holds 'Y', since 50 % 26 is 24.
    for (int i = 0; i < 60; ++i)
        sixty += static_cast<char>('A' + i % 26);
    ASSERT_EQ(WriteDescriptorFully(fd, sixty.data(), sixty.size(), 0, -1, -1), noErr);
    // From position 3 the plain read yields DEF and moves on to 6. The read at offset 0 yields ABC
    // and leaves the position at 6, which the last lseek confirms.
    ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);

    char buf[100] = {};
    SInt64 done = 0;
    ASSERT_EQ(ReadDescriptor(fd, buf, 3, -1, done, -1, -1), noErr); // read: from the position
    EXPECT_EQ(std::string(buf, 3), "DEF");
    ASSERT_EQ(ReadDescriptor(fd, buf, 3, 0, done, -1, -1), noErr); // pread: position untouched
    EXPECT_EQ(std::string(buf, 3), "ABC");
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 6);

    // Asks for 100 bytes of a file of 60: the status is eofErr, but the 60 bytes that came first
    // are in the buffer.
    EXPECT_EQ(ReadDescriptorFully(fd, buf, 100, 0, -1, -1), eofErr);
    EXPECT_EQ(std::string(buf, 60), sixty);
    // 50 + 10 ends exactly at the end of the file, which is still a full read. One byte at offset
    // 60 is past it.
    ASSERT_EQ(ReadDescriptorFully(fd, buf, 10, 50, -1, -1), noErr);
    EXPECT_EQ(std::string(buf, 10), sixty.substr(50));
    EXPECT_EQ(ReadDescriptor(fd, buf, 1, 60, done, -1, -1), eofErr);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(WriteDescriptor(fd, "", 0, -1, done, -1, -1), noErr);
    close(fd);
    unlink(path.c_str());

    // Failures are mapped from errno.
    EXPECT_EQ(ReadDescriptor(-1, buf, 1, -1, done, -1, -1), -3153);
}

TEST(WriteDescriptorGathered, PiecesInOrderThroughShortWritesAndFailures) {
    // Empty pieces anywhere, at an offset.
    std::string path = TempPath("gathered");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    char ab[] = "ab", cdef[] = "cdef";
    // Writing at offset 3 of an empty file leaves three zero bytes in front, so the file has 3 + 2
    // + 4 = 9 bytes while the count is 6.
    iovec pieces[] = {{nullptr, 0}, {ab, 2}, {nullptr, 0}, {cdef, 4}, {nullptr, 0}};
    SInt64 done = -1;
    ASSERT_EQ(WriteDescriptorGathered(fd, pieces, 5, 3, done, -1, -1), noErr);
    EXPECT_EQ(done, 6);
    char back[16] = {};
    EXPECT_EQ(pread(fd, back, sizeof back, 0), 9);
    EXPECT_EQ(std::string(back, 9), std::string("\0\0\0abcdef", 9));

    // A file size limit cuts the second piece short, then fails it: the
    // count says how far it got.
    std::vector<char> four(4000, 'f');
    // Of the 8000 bytes, the first 4000 and 1000 of the second piece fit under the limit of 5000.
    // The next attempt starts at the limit and fails with EFBIG.
    iovec two[] = {{four.data(), four.size()}, {four.data(), four.size()}};
    OSStatus limited;
    {
        vltest::FileSizeLimit limit(5000);
        ASSERT_TRUE(limit.Set());
        limited = WriteDescriptorGathered(fd, two, 2, 0, done, -1, -1);
    }
    EXPECT_EQ(limited, ErrnoToOSStatus(EFBIG));
    EXPECT_EQ(done, 5000);
    close(fd);
    unlink(path.c_str());

    // Through a small pipe every call is cut short somewhere inside a piece.
    Pipe p;
    ASSERT_GT(fcntl(p.w, F_SETPIPE_SZ, 4096), 0);
    // Without this a write to the full pipe would block until all its bytes were in, and no call
    // would be cut short.
    SetNonBlocking(p.w);
    std::string x(10000, 'x'), y(7000, 'y'), z(12345, 'z');
    std::string received;
    // The three pieces make 29345 bytes, far more than the pipe holds, so they must be drained
    // while the write goes on. The loop ends when read returns 0, which needs the write end
    // closed: closing it has to come before the join. The received text is looked at after the
    // join, when the thread no longer touches it.
    std::thread reader([&] {
        char chunk[1000];
        ssize_t n;
        while ((n = read(p.r, chunk, sizeof chunk)) > 0)
            received.append(chunk, size_t(n));
    });
    iovec three[] = {{x.data(), x.size()}, {y.data(), y.size()}, {z.data(), z.size()}};
    EXPECT_EQ(WriteDescriptorGathered(p.w, three, 3, -1, done, -1, -1), noErr);
    CloseDescriptor(p.w);
    reader.join();
    EXPECT_EQ(done, SInt64(x.size() + y.size() + z.size()));
    EXPECT_TRUE(received == x + y + z);
}

TEST(WriteAllRetrying, WritesEverythingOrStopsAtItsDeadline) {
    Pipe p;
    SetNonBlocking(p.w);
    std::vector<char> small(1000, 'x');
    // 1000 bytes fit into the empty pipe, so this finishes with no reader running.
    ASSERT_EQ(WriteAllRetrying(p.w, small.data(), small.size()), noErr);
    std::vector<char> back(1000);
    ASSERT_EQ(ReadDescriptorFully(p.r, back.data(), back.size(), -1, -1, -1), noErr);
    EXPECT_EQ(back, small);

    // Nobody reads: more than the pipe holds can never be written.
    std::vector<char> big(4 * 1024 * 1024, 'y');
    // The deadline of 200000 microseconds replaces the default of a minute, so the test gives up
    // after about a fifth of a second.
    EXPECT_EQ(WriteAllRetrying(p.w, big.data(), big.size(), 200000), kWaitTimedOutErr);
}

TEST(Descriptors, CloseDupPipeAndLimit) {
    int none = -1;
    EXPECT_TRUE(CloseDescriptor(none));
    EXPECT_EQ(none, -1);
    int r = -1, w = -1;
    ASSERT_EQ(MyPipe(r, w), noErr);
    int copy = dup(r);
    EXPECT_EQ(MyDup2(w, copy), noErr); // copy now names the write end
    // Succeeds because dup2 made this number the write end; writing to a read end would fail. The
    // failed dup2 below leaves it open, so closing it afterwards still succeeds.
    EXPECT_EQ(write(copy, "z", 1), 1);
    EXPECT_EQ(MyDup2(-1, copy), kDupFailedErr);
    EXPECT_TRUE(CloseDescriptor(copy));
    EXPECT_EQ(copy, -1);
    EXPECT_TRUE(CloseDescriptor(w));
    // CloseDescriptor overwrites its argument with -1, so the number is saved to try a second
    // close. Nothing may open a descriptor in between, or the number could be in use again.
    int stale = r;
    EXPECT_TRUE(CloseDescriptor(r));
    EXPECT_FALSE(CloseDescriptor(stale)); // already closed
    EXPECT_EQ(stale, -1);

    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(GetDescriptorLimit(), static_cast<SInt32>(saved.rlim_cur));
    // With no descriptor to spare the pipe fails and both ends are -1.
    rlimit none0 = saved;
    // Descriptors already open keep working under a limit of 0, but no new number is below it. The
    // sevens show that MyPipe itself sets both ends to -1.
    none0.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none0), 0);
    r = w = 7;
    OSStatus err = MyPipe(r, w);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(err, kPipeFailedErr);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(w, -1);
}

TEST(Descriptors, CloseDescriptorsExceptKeepsOnlyTheThree) {
    Pipe report, other;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The -1 fills the third place without keeping anything. Each bit of the result stands for
        // one check that held, so 15 means that both read ends and standard input are closed and
        // the other write end is open.
        CloseDescriptorsExcept(report.w, -1, other.w);
        unsigned char result = 0;
        if (fcntl(other.r, F_GETFD) == -1 && errno == EBADF)
            result |= 1;
        if (fcntl(report.r, F_GETFD) == -1 && errno == EBADF)
            result |= 2;
        if (fcntl(other.w, F_GETFD) != -1)
            result |= 4;
        if (fcntl(0, F_GETFD) == -1)
            result |= 8;
        (void)!write(report.w, &result, 1);
        // Leaves without running destructors or exit handlers, which belong to the test program in
        // the parent.
        _exit(0);
    }
    // If the child dies before reporting, no write end is left and the read returns 0 instead of
    // waiting for ever.
    CloseDescriptor(report.w);
    unsigned char result = 0;
    ASSERT_EQ(read(report.r, &result, 1), 1);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(result, 1 | 2 | 4 | 8);
}

FileSpec SpecOf(const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    FileSpec spec;
    EXPECT_EQ(FSRefToFileSpec(ref, spec), noErr);
    return spec;
}

TEST(OpenFileSpecFork, DataForkResourceForkAndMissingItem) {
    std::string path = TempPath("fork");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(write(fd, "data", 4), 4);
    close(fd);
    FileSpec spec = SpecOf(path);
    char found[1024];
    ASSERT_EQ(FileRefToPath(spec, found), noErr);
    char real[4096];
    // The temporary directory may be reached through symbolic links, so the path found is compared
    // with the resolved one.
    ASSERT_NE(realpath(path.c_str(), real), nullptr);
    EXPECT_STREQ(found, real);

    // The 99 is a marker: after a failure it must have been replaced by -1.
    int d = 99;
    ASSERT_EQ(OpenFileSpecFork(spec, true, O_RDONLY, d), noErr);
    char buf[4];
    ASSERT_EQ(ReadDescriptorFully(d, buf, 4, 0, -1, -1), noErr);
    EXPECT_EQ(std::string(buf, 4), "data");
    CloseDescriptor(d);
    d = 99;
    EXPECT_EQ(OpenFileSpecFork(spec, false, O_RDONLY, d), unimpErr);
    EXPECT_EQ(d, -1);
    unlink(path.c_str());
    d = 99;
    EXPECT_EQ(OpenFileSpecFork(spec, true, O_RDONLY, d), fnfErr);
    EXPECT_EQ(d, -1);

    // A path of 1010 bytes has no room for the resource fork's suffix.
    std::string top = TempPath("deep") + "XXXXXX";
    ASSERT_NE(mkdtemp(top.data()), nullptr) << strerror(errno);
    std::string deep = top;
    std::vector<std::string> made{top};
    // Each round adds 201 bytes, a slash and 200 letters, while more than that is missing. From 31
    // bytes, four rounds give 835, and the file name takes the other 175 with its slash. This
    // keeps each name short enough for the file system.
    while (1010 - deep.size() > 201) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << strerror(errno);
        made.push_back(deep);
    }
    std::string file = deep + "/" + std::string(1010 - deep.size() - 1, 'f');
    ASSERT_EQ(file.size(), 1010u);
    fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    d = 99;
    EXPECT_EQ(OpenFileSpecFork(SpecOf(file), false, O_RDONLY, d), kPathTooLongForForkErr);
    EXPECT_EQ(d, -1);
    unlink(file.c_str());
    // Innermost first, since rmdir removes empty directories only.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        rmdir(it->c_str());
}

TEST(Descriptors, CopyCStringAndSafeFree) {
    SafeStr<4> s;
    CopyCStringToString("abcdef", s);
    EXPECT_EQ(s, "abcd");
    SafeFree(nullptr);
    SafeFree(std::malloc(10));
}

} // namespace
