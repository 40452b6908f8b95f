// quillpass run as ssh runs it, against a handler in this process that
// plays the main program.
#include "AppleEvents/AERemote.h"
#include "AppleEvents/AppleEvents.h"
#include "HIToolbox/CarbonEvents.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Received {
    int events = 0;
    std::string prompt;
    SInt32 id = 0;
    SInt32 sender = 0;
} gReceived;

// The asker of the "hold" prompt (a stand-in for ssh), and whether quillpass
// ended while its question was open.
pid_t gAsker = -1;
bool gEndedWhileAsked = false;

// Answers by the prompt: "none" gets no answer, "long" 2000 letters, any
// other prompt its own text back after "re:".
OSErr Handler(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    ++gReceived.events;
    char text[4096];
    Size size = 0;
    DescType type;
    if (AEGetParamPtr(event, keyDirectObject, typeUTF8Text, &type, text, sizeof text, &size) == noErr)
        gReceived.prompt.assign(text, size_t(size));
    AEGetParamPtr(event, 'Vuid', typeSInt32, &type, &gReceived.id, 4, &size);
    AEGetAttributePtr(event, keyOriginalAddressAttr, typeKernelProcessID, &type, &gReceived.sender, 4, &size);
    std::string answer = "re:" + gReceived.prompt;
    if (gReceived.prompt == "none")
        return noErr;
    if (gReceived.prompt == "hold") {
        // The question stays open while its asker goes away: quillpass goes
        // with it, whatever its own wait allows.
        kill(gAsker, SIGKILL);
        waitpid(gAsker, nullptr, 0);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!gEndedWhileAsked && std::chrono::steady_clock::now() < limit) {
            RunCurrentEventLoop(kEventDurationSecond / 100);
            gEndedWhileAsked = waitpid(pid_t(gReceived.sender), nullptr, WNOHANG) == pid_t(gReceived.sender);
        }
        return noErr;
    }
    if (gReceived.prompt == "long")
        answer = std::string(2000, 'a');
    if (gReceived.prompt == "cut")
        answer = std::string(1022, 'a') + "\xC3\xA9";
    AEPutParamPtr(reply, keyDirectObject, typeUTF8Text, answer.data(), Size(answer.size()));
    return noErr;
}

struct Outcome {
    int status = -1;
    std::string out;
    pid_t pid = -1;
};

// Runs quillpass with the arguments and the two variables (nullptr: unset),
// serving events until it ends.
Outcome RunQuillpass(const std::vector<std::string>& args, const char* pidText, const char* idText) {
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillpass").string();
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    Outcome run;
    run.pid = fork();
    if (run.pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        pidText ? setenv("VARNLODEPID", pidText, 1) : unsetenv("VARNLODEPID");
        idText ? setenv("VARNLODESSHUID", idText, 1) : unsetenv("VARNLODESSHUID");
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(99);
    }
    close(p[1]);
    for (;;) {
        RunCurrentEventLoop(kEventDurationSecond / 100);
        pollfd f{p[0], POLLIN, 0};
        if (poll(&f, 1, 0) > 0) {
            char buffer[4096];
            const ssize_t n = read(p[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            run.out.append(buffer, size_t(n));
        }
    }
    close(p[0]);
    int status = 0;
    waitpid(run.pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class QuillpassTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(AERemoteStartListening(), noErr);
        ASSERT_EQ(AEInstallEventHandler('SSHh', 'pass', Handler, nullptr, false), noErr);
    }
    static void TearDownTestSuite() { AERemoteStopListening(); }
    void SetUp() override { gReceived = Received{}; }
    const std::string self_ = std::to_string(getpid());
};

TEST_F(QuillpassTest, ForwardsThePromptAndPrintsTheAnswer) {
    const Outcome run = RunQuillpass({"u@h's password: "}, self_.c_str(), "2147483646");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "re:u@h's password: \n");
    EXPECT_EQ(gReceived.id, 2147483646);
    EXPECT_EQ(gReceived.sender, run.pid) << "the event names the process that sent it";
}

TEST_F(QuillpassTest, AnswersAreUTF8AndCutAt1023Bytes) {
    Outcome run = RunQuillpass({"pässwörd €"}, self_.c_str(), "5");
    EXPECT_EQ(run.out, "re:pässwörd €\n");
    run = RunQuillpass({"long"}, self_.c_str(), "5");
    EXPECT_EQ(run.out, std::string(1023, 'a') + "\n");
    // Never half a character.
    run = RunQuillpass({"cut"}, self_.c_str(), "5");
    EXPECT_EQ(run.out, std::string(1022, 'a') + "\n");
}

TEST_F(QuillpassTest, FailuresPrintNothingAndExitOne) {
    struct Case {
        std::vector<std::string> args;
        const char* pid;
        const char* id;
        int events;
    } cases[] = {
        {{}, "self", "5", 0},       {{"p"}, nullptr, "5", 0},       {{"p"}, "", "5", 0},
        {{"p"}, "12x", "5", 0},     {{"p"}, "99999999999", "5", 0}, {{"p"}, "self", nullptr, 0},
        {{"p"}, "self", "5 ", 0},   {{"p"}, "self", "-5", 0},       {{"p"}, "self", "4294967297", 0},
        {{"none"}, "self", "5", 1},
    };
    for (const Case& c : cases) {
        gReceived = Received{};
        const char* pid = c.pid && std::string(c.pid) == "self" ? self_.c_str() : c.pid;
        const Outcome run = RunQuillpass(c.args, pid, c.id);
        EXPECT_EQ(run.status, 1) << (c.pid ? c.pid : "unset") << " " << (c.id ? c.id : "unset");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(gReceived.events, c.events) << (c.pid ? c.pid : "unset") << " " << (c.id ? c.id : "unset");
    }
}

// ssh runs quillpass and waits for its answer; a question may stay open
// for minutes, so quillpass waits without a limit of its own, and ends when
// the ssh that ran it ends.
TEST_F(QuillpassTest, AQuestionLastsAsLongAsItsAskerAndNoLonger) {
    // Orphans come to this process, so that quillpass's end is seen here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillpass").string();
    gAsker = fork();
    if (gAsker == 0) {
        setenv("VARNLODEPID", std::to_string(getppid()).c_str(), 1);
        setenv("VARNLODESSHUID", "5", 1);
        if (fork() == 0) {
            execl(program.c_str(), program.c_str(), "hold", static_cast<char*>(nullptr));
            _exit(99);
        }
        for (;;)
            pause();
    }
    ASSERT_GT(gAsker, 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (gReceived.events == 0 && std::chrono::steady_clock::now() < limit)
        RunCurrentEventLoop(kEventDurationSecond / 100);
    EXPECT_EQ(gReceived.prompt, "hold");
    EXPECT_TRUE(gEndedWhileAsked);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(QuillpassTest, ASecondArgumentIsReportedAndTheFirstUsed) {
    const Outcome run = RunQuillpass({"first", "second"}, self_.c_str(), "5");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "re:first\n");
}

} // namespace
