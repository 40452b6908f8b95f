// varnlode-tool's command line: texts, usage errors and their statuses, and
// what it refuses before it looks for the program. The tool runs from a
// folder of its own, with no Varnlode beside it, on PATH or named by the
// environment, so nothing here starts the program.
#include "TestSupport/TestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs a copy of the command-line tool as a child process and compares its exit status and both
// output streams with expected texts. LoneTool makes the copy, RunTool forks and executes it with
// its streams sent to files, and the tests check the Outcome that comes back. Expected usage texts
// are built at run time because they contain the path of the copy. All runs write to the same two
// files, so they have to follow one another.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// The lambda runs on the first call alone, so later runs reuse one copy and see the same path in
// the usage text.
const std::string& LoneTool() {
    static const std::string tool = [] {
        const std::string folder = vltest::MakeTempFolder("lone tool");
        std::filesystem::copy_file(vltest::BuildProgramPath("varnlode-tool"), folder + "/varnlode-tool");
        return folder + "/varnlode-tool";
    }();
    return tool;
}

Outcome RunTool(const std::vector<std::string>& args) {
    const std::string out = LoneTool() + ".out", err = LoneTool() + ".err";
    std::vector<std::string> copy = {LoneTool()};
    copy.insert(copy.end(), args.begin(), args.end());
    // The pointers refer into the strings of `copy`, so `copy` must not change from here on. execv
    // finds the end of the arguments by the closing null.
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // These calls come after fork, so they change the child's environment and leave the test
        // process as it was.
        setenv("PATH", "/usr/bin:/bin", 1);
        unsetenv("VARNLODE_APPLICATION_PATH");
        // O_TRUNC clears what the previous run left in the file.
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers inherited from
        // the test process, and no case expects 127, so the failure shows.
        _exit(127);
    }
    int raw = 0;
    // The files are read after the child has ended, when its output is complete.
    waitpid(pid, &raw, 0);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, vltest::ReadWholeFile(out), vltest::ReadWholeFile(err)};
}

const std::string kVersion = "Varnlode 10.0.2 Command Line Tool\n";
std::string Usage() {
    return kVersion + "Usage: " + LoneTool() + " [options] [URL]\nTry: '" + LoneTool() +
           " --help' for more information\n";
}
const std::string kNotFound = "Could not find or launch Varnlode.  Failed.  Try -d or -h for more info.\n";

TEST(VarnlodeTool, TextsUsageErrorsAndStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err; // "*": not looked at
    } cases[] = {
        {{"-v"}, 0, kVersion, ""},
        {{"--short-version"}, 0, "10.0.2\n", ""},
        {{"-V", "-v"}, 0, "10.0.2\n" + kVersion, ""},
        {{}, 1, Usage(), ""},
        {{"-b", "-f"}, 1, "incompatible options: -b and -f\n" + Usage(), ""},
        {{"-f", "--background"}, 1, "incompatible options: -b and -f\n" + Usage(), ""},
        {{"-d", "-s"}, 1, "incompatible options: -d and -s\n" + Usage(), ""},
        {{"-m", "10s", "-v"}, 1, "argument to -m is not a number\n" + Usage(), ""},
        {{"-m", "x"}, 1, "argument to -m is not a number\n" + Usage(), ""},
        {{"-m", ""}, 1, "argument to -m is not a number\n" + Usage(), ""},
        {{"-m", "0", "-v"}, 0, kVersion, ""},
        {{"-m", "-5", "-v"}, 0, kVersion, ""},
        {{"-o", "-", "ftp://h/x"}, 1, "argument to -o must not be -\n" + Usage(), ""},
        {{"-o", "a", "-o", "b", "ftp://h/x"}, 1, "duplicate option: -o\n" + Usage(), ""},
        {{"ftp://h/x", "ftp://h/y"}, 1, Usage(), ""},
        {{"--bogus"}, 1, Usage(), "*"},
        {{"-m"}, 1, Usage(), "*"},
        // -b twice is no usage error: the tool goes looking for the program.
        {{"-b", "-b"}, 1, "", kNotFound},
        {{"ftp://h/x"}, 1, "", kNotFound},
        {{"-s", "ftp://h/x"}, 1, "", ""},
    };
    for (const Case& c : cases) {
        // Brackets keep an empty argument visible: {"-m", ""} is shown as "[-m] [] ".
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "] ";
        const Outcome o = RunTool(c.args);
        EXPECT_EQ(o.status, c.status) << shown;
        EXPECT_EQ(o.out, c.out) << shown;
        if (c.err != "*") {
            EXPECT_EQ(o.err, c.err) << shown;
        }
    }
    const Outcome help = RunTool({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("-m, --max-time <seconds> Maximum time in seconds allowed.\n"),
              std::string::npos);
    const Outcome manual = RunTool({"--manual"});
    EXPECT_EQ(manual.status, 0);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test.
    EXPECT_EQ(manual.out.rfind("Varnlode Command Line Tool\n", 0), 0u);
    EXPECT_NE(manual.out.find("VARNLODE_APPLICATION_PATH"), std::string::npos);
}

TEST(VarnlodeTool, AURLOfMoreThanALineOrTooLongIsRefusedBeforeAnythingIsSent) {
    // The first URL has 8 + 102400 = 102408 bytes, the second holds a carriage return and the
    // third a delete character. All three must give the same message.
    for (const std::string& url : {"ftp://h/" + std::string(100 * 1024, 'a'),
                                   std::string("ftp://h/a\rDELE b"), std::string("ftp://h/\x7f")}) {
        const Outcome o = RunTool({url});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("a URL is one line of printable characters of at most 2502 bytes"),
                  std::string::npos)
            << o.err;
        // With no program to be found, a URL that passed the check would end in this message, so
        // its absence shows that the check came first.
        EXPECT_EQ(o.err.find("Could not find"), std::string::npos)
            << "refused before the program is looked for";
    }
}

} // namespace
