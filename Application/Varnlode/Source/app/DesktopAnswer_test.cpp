// Answers about the desktop found in a child process: a question never
// waits, the answer comes through the event loop and is kept while the
// desktop stays as it was, and a child still searching never outlives its
// answer's owner.
#include "app/DesktopAnswer.h"

#include "TestSupport/QtApplicationEnvironment.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

[[maybe_unused]] ::testing::Environment* const kApplication = vltest::AddQtApplication("desktop_answer_test");

namespace {

fs::path Folder() {
    return fs::path(std::getenv("HOME")) / "desktop-answer";
}

// The search of the test: it notes its process, then waits for the test to
// open the gate (a named pipe) and answers with what came through it. A
// word "fail" ends the child without an answer.
std::string Gated(const std::string& input) {
    std::ofstream(Folder() / "child") << getpid() << "\n";
    std::ifstream gate(Folder() / "gate");
    std::string word;
    std::getline(gate, word);
    if (word == "fail")
        _exit(1);
    return input + ":" + word;
}

// Passes the word to the child waiting at the gate, at most ten seconds
// for one to come there.
::testing::AssertionResult OpenGate(const std::string& word) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int fd = open((Folder() / "gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const std::string line = word + "\n";
            const bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
            close(fd);
            return written ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "write failed";
        }
        if (errno != ENXIO)
            return ::testing::AssertionFailure() << "cannot open the gate: " << strerror(errno);
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "no search came to the gate within 10 s";
        // No reader yet: the child is still being made.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The process of the search that came to the gate last, once it noted it.
pid_t ChildAtGate() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t pid = 0;
    while (pid == 0 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream(Folder() / "child") >> pid;
        if (pid == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

// The user's list of default programs, written with a time well in the
// past (a change of the last two seconds is not trusted to show).
void WriteDefaults(const std::string& text, std::chrono::hours age) {
    const fs::path path = Folder() / "config" / "mimeapps.list";
    std::ofstream(path) << text;
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

int gAnswered = 0;

class DesktopAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(Folder());
        fs::create_directories(Folder() / "config");
        ASSERT_EQ(mkfifo((Folder() / "gate").c_str(), 0600), 0);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
            setenv(name, (Folder() / "config").c_str(), 1);
        WriteDefaults("[Default Applications]\n", std::chrono::hours(3));
        fs::last_write_time(Folder() / "config", fs::file_time_type::clock::now() - std::chrono::hours(3));
        gAnswered = 0;
    }
    void TearDown() override { fs::remove_all(Folder()); }
};

// Runs the event loop until an answer is read, at most ten seconds.
bool AnswerArrives() {
    const int before = gAnswered;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(10000);
    QTimer check; // the answer's own notice quits the loop at its next turn
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (gAnswered != before)
            loop.quit();
    });
    check.start(0);
    loop.exec();
    return gAnswered != before;
}

TEST_F(DesktopAnswerTest, AQuestionNeverWaitsAndTheAnswerComesThroughTheEventLoop) {
    DesktopAnswer answer(Gated);
    answer.answered = [] { ++gAnswered; };
    // The child waits at the gate: an answer here would have been waited for.
    EXPECT_FALSE(answer.Get("folders").has_value());
    ASSERT_TRUE(OpenGate("one"));
    ASSERT_TRUE(AnswerArrives()) << "no answer was read on the event loop within 10 s";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(answer.Get("folders"), "folders:one");
    EXPECT_EQ(answer.Searches(), 1);

    // The desktop's defaults change: the answer before is given while the
    // next one is found behind it.
    WriteDefaults("[Default Applications]\ninode/directory=other.desktop\n", std::chrono::hours(2));
    EXPECT_EQ(answer.Get("folders"), "folders:one");
    EXPECT_EQ(answer.Searches(), 2);
    ASSERT_TRUE(OpenGate("two"));
    ASSERT_TRUE(answer.Settle(std::chrono::seconds(10)));
    EXPECT_EQ(answer.Get("folders"), "folders:two");

    // An answer for another input is never given for this one.
    EXPECT_FALSE(answer.Get("chosen").has_value());
    ASSERT_TRUE(OpenGate("three"));
    ASSERT_TRUE(answer.Settle(std::chrono::seconds(10)));
    EXPECT_EQ(answer.Get("chosen"), "chosen:three");

    // A search that ends without an answer leaves the one before standing.
    answer.freshFor = std::chrono::seconds(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // ages the answer past freshFor
    EXPECT_EQ(answer.Get("chosen"), "chosen:three");
    const int searches = answer.Searches();
    ASSERT_TRUE(OpenGate("fail"));
    answer.freshFor = std::chrono::hours(1);
    ASSERT_TRUE(answer.Settle(std::chrono::seconds(10)));
    EXPECT_EQ(answer.Get("chosen"), "chosen:three");
    EXPECT_EQ(answer.Searches(), searches);
}

// A stuck search is killed and reaped once given up, and so is one still
// under way when its owner ends (the program's exit): no process is left.
TEST_F(DesktopAnswerTest, ASearchStillUnderWayIsKilledAndReaped) {
    const auto gone = [](pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; };
    pid_t first = 0, second = 0;
    {
        DesktopAnswer answer(Gated);
        EXPECT_FALSE(answer.Get().has_value());
        first = ChildAtGate();
        ASSERT_GT(first, 0) << "the search never started";
        fs::remove(Folder() / "child");
        answer.giveUpAfter = std::chrono::seconds(0);
        EXPECT_FALSE(answer.Get().has_value());
        EXPECT_TRUE(gone(first)) << "a search given up is still there";
        second = ChildAtGate();
        ASSERT_GT(second, 0) << "no new search after giving up";
        EXPECT_NE(first, second);
    }
    EXPECT_TRUE(gone(second)) << "the search outlived its answer";
}

} // namespace
