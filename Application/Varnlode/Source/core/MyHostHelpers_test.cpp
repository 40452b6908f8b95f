/*
 * Checks the host helpers mostly with tables that pair an input with the text or answer expected
 * after the call. Random numbers are tested from fixed seeds, so a run can be repeated. The last
 * test covers opening a URL by putting its own xdg-open script first in PATH and reading back what
 * the script was given; it changes the environment of the whole process and restores PATH at the
 * end.
 */
#include "core/MyHostHelpers.h"

#include "CarbonCore/MemoryManager.h"
#include "LaunchServices/LaunchServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

TEST(HostHelpers, SplitHostPort) {
    // For a refused text, host repeats the input and port is the 0 set before the call, so the
    // table also proves that a failed split changes neither.
    struct Case {
        const char* text;
        bool split;
        const char* host;
        UInt16 port;
    };
    const Case cases[] = {
        {"server:21", true, "server", 21},
        {"server 21", true, "server", 21},
        {"server:", false, "server:", 0},
        {"server", false, "server", 0},
        {"1234", false, "1234", 0},
        {":21", false, ":21", 0}, // nothing before the separator
        {"s:21", true, "s", 21},
        {"server-2", false, "server-2", 0},
        {"h:65535", true, "h", 65535},
        {"h:65536", false, "h:65536", 0}, // beyond 16 bits: refused, not wrapped
        {"h:70000", false, "h:70000", 0},
        {"h:99999999999999999999", false, "h:99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        String255 host(c.text);
        UInt16 port = 0;
        EXPECT_EQ(SplitHostPort(host, port), c.split) << c.text;
        EXPECT_EQ(host.Str(), c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }

    String255 h("server 2121");
    NormalizeHostPort(h);
    EXPECT_EQ(h.Str(), "server:2121");
    // 28 characters are in place and String31 holds 31, so only ":21" of ":2121" fits.
    String31 small("abcdefghijklmnopqrstuvwxyz01");
    AppendPortToHost(small, 2121);
    EXPECT_EQ(small.Str(), "abcdefghijklmnopqrstuvwxyz01:21") << "cut to the capacity";

    String255 out;
    UInt16 port = 0;
    EXPECT_FALSE(SplitHostPortWithDefault(String255("ftp.example.org"), 21, out, port));
    EXPECT_EQ(out.Str(), "ftp.example.org");
    EXPECT_EQ(port, 21);
    // The port still holds 21 from the call above, so 990 can only have come from the text.
    EXPECT_TRUE(SplitHostPortWithDefault(String255("ftp.example.org:990"), 21, out, port));
    EXPECT_EQ(port, 990);
}

TEST(HostHelpers, HostAndUserNames) {
    // The port is split off before ";ssh" is removed. That is why "server.local:21;ssh" fails on
    // its colon, and why "-host;ssh:22" is reduced to "-host" before its dash refuses it.
    const std::pair<const char*, bool> hosts[] = {
        {"server.local:21", true},
        {"server.local;ssh", true},
        {"server.local;SSH", true},
        {"server.local:21;ssh", false},
        {"a..b", false},
        {"bad_host", false},
        {"", false},
        {"host name", false},
        {";ssh", false},
        // A leading "-" would become an option of ssh.
        {"-oProxyCommand", false},
        {"-host;ssh:22", false},
        {"my-host-", true},
    };
    for (auto [text, valid] : hosts)
        EXPECT_EQ(IsValidHostName(String255(text)), valid) << text;

    // An empty name passes because there is no character to refuse; the last entry fails on its
    // two UTF-8 bytes.
    const std::pair<const char*, bool> users[] = {
        {"user.name-1", true}, {"", true},     {"a@b", false},  {"a/b", false},
        {"a:b", false},        {"a b", false}, {"a\tb", false}, {"caf\xC3\xA9", false},
    };
    for (auto [text, valid] : users)
        EXPECT_EQ(IsValidUserName(String255(text)), valid) << text;
}

TEST(HostHelpers, CleanURLText) {
    const std::pair<const char*, const char*> cases[] = {
        {"  <ftp://server/>  ", "ftp://server/"},     {"URL:ftp://server/", "ftp://server/"},
        {"url:ftp://server/", "ftp://server/"},       {"ftp://server/a\r\n   b", "ftp://server/ab"},
        {"<ftp://s/x>ftp://s/x", "ftp://s/x"},        {"<URL:ftp://s/>", "ftp://s/"},
        {"\tftp://s/a \n b \r\n c\n", "ftp://s/abc"}, {"", ""},
    };
    for (auto [in, expected] : cases) {
        String2502 text(in);
        CleanURLText(text);
        EXPECT_EQ(text.Str(), expected) << in;
    }
}

TEST(HostHelpers, RemoveDotSegments) {
    // "/a//..//b" takes two passes: the first drops one doubled slash and the "/a/..", leaving
    // "//b", and the second makes that "/b".
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b//c/../d", "/a/b/d"},
        {"/../a", "/a"},
        {"a/..", ""},
        {".", ""},
        {"a/b/../c", "a/c"},
        {"/b/../c", "/c"},
        {"b/../c", "c"},
        {"/a/b/..", "/a/"},
        {"/a/..", "/"},
        {"./a/.", "a/"},
        {"/a/b/c/../../d", "/a/d"},
        {"/a//..//b", "/b"},
        {"/x/y", "/x/y"},
    };
    for (auto [in, expected] : cases) {
        String2502 path(in);
        RemoveDotSegments(path);
        EXPECT_EQ(path.Str(), expected) << in;
    }
}

TEST(HostHelpers, VersionToText) {
    // The major version is a whole byte, so 0x0A reads as 10, while minor and fix have four bits
    // each. A stage without a letter of its own is shown as its decimal value in angle brackets.
    const std::pair<UInt32, const char*> cases[] = {
        {0x01208000, "1.2"},   {0x01216003, "1.2.1b3"}, {0x02002001, "2.0d1"},
        {0x0A104000, "10.1a"}, {0x01008005, "1.0f5"},   {0x01000500, "1.0<5>"},
    };
    for (auto [v, text] : cases)
        EXPECT_EQ(VersionToText(v).Str(), text) << std::hex << v;
}

TEST(HostHelpers, RandomAndBytes) {
    SetRandomSeed(12345);
    bool sawLow = false, sawHigh = false;
    // The range has 1025 values, so 20000 draws hit each about 19 times on average, enough to
    // expect both ends.
    for (int i = 0; i < 20000; ++i) {
        SInt32 v = RandomInRange(1024, 2048);
        ASSERT_GE(v, 1024);
        ASSERT_LE(v, 2048);
        sawLow |= v == 1024;
        sawHigh |= v == 2048;
    }
    EXPECT_TRUE(sawLow && sawHigh) << "both ends are reachable";
    // An empty or reversed range returns its low end, here 5 and 9.
    EXPECT_EQ(RandomInRange(5, 5), 5);
    EXPECT_EQ(RandomInRange(9, 3), 9);
    EXPECT_EQ(RandomBelow(1), 0u);
    EXPECT_EQ(RandomBelow(0), 0u);

    SetRandomSeed(7);
    UInt32 a = RandomBelow(1000000);
    SetRandomSeed(7);
    EXPECT_EQ(RandomBelow(1000000), a) << "the seed decides the sequence";

    // With a count of 0 neither pointer is read, so nil is allowed.
    EXPECT_TRUE(BytesEqual(nullptr, "x", 0));
    EXPECT_TRUE(BytesEqual("abc", "abd", 2));
    EXPECT_FALSE(BytesEqual("abc", "abd", 3));
}

TEST(HostHelpers, LineEnds) {
    // The 7 bytes leave out the terminating zero, which must survive for the string comparisons.
    char text[] = "a\rb\nc\r\n";
    ConvertCRToLF(text, 7);
    EXPECT_STREQ(text, "a\nb\nc\n\n");
    // Converting back does not restore the original: the line feeds that were there from the start
    // turn into carriage returns too.
    ConvertLFToCR(text, 7);
    EXPECT_STREQ(text, "a\rb\rc\r\r");

    Handle h = NewHandle(3);
    std::memcpy(*h, "x\ry", 3);
    ConvertCRToLFInHandle(h);
    // The handle holds 3 bytes and no terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(*h, 3), "x\ny");
    ConvertLFToCRInHandle(h);
    EXPECT_EQ(std::string(*h, 3), "x\ry");
    DisposeHandle(h);
    // Neither a nil handle nor an empty one has contents to convert; both calls must simply
    // return.
    ConvertCRToLFInHandle(nullptr);
    Handle empty = NewHandle(0);
    ConvertLFToCRInHandle(empty);
    DisposeHandle(empty);
}

TEST(HostHelpers, AnimationFormulas) {
    // |-100| / 100 + 1 is 2, so the result is ln(2) * 181 / 2, about 62.7, and positive although x
    // is negative.
    EXPECT_FLOAT_EQ(LogScaleValue(-100, 2), float(std::log(2.0) * 181 / 2));
    float step = 0, distance = 0;
    LinearStep(10, 30, 4, step, distance);
    EXPECT_FLOAT_EQ(step, 5);
    EXPECT_FLOAT_EQ(distance, 20);
}

TEST(HostHelpers, OpenURLStringHandsTheURLToTheOpener) {
    // A stand-in opener first in PATH records the one argument it gets.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/vl-opener-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    std::string log = dir + "/args";
    // A log left by an earlier run with the same process id would end the wait below too soon.
    std::remove(log.c_str());
    {
        std::ofstream script(dir + "/xdg-open");
        // Writes the argument count and the first argument to a temporary name and then renames
        // it, so the reader never finds a half-written log.
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" << log << ".tmp\" && mv \"" << log
               << ".tmp\" \"" << log << "\"\n";
    }
    chmod((dir + "/xdg-open").c_str(), 0700);
    std::string oldPath = std::getenv("PATH");
    // The old PATH stays behind the new folder because the script itself needs mv.
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);

    // A shell would act on "$(", "&", ";" and the quote, so the text arrives whole only if it is
    // passed as a plain argument.
    const char* url = "https://example.org/a?b=$(id)&c;d'e";
    ASSERT_EQ(OpenURLString(String2502(url)), noErr);
    std::string got;
    // The script may still be running when OpenURLString returns, so the log is polled every 10
    // ms, for about 10 seconds at most.
    for (int i = 0; i < 1000 && got.empty(); ++i) {
        std::ifstream in(log);
        std::getline(in, got);
        if (got.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, std::string("1|") + url) << "one argument, passed as it is";

    EXPECT_EQ(OpenURLString(String2502("no scheme here")), coreFoundationUnknownErr);
    EXPECT_NE(OpenURLString(String2502("")), noErr) << "a URL without a scheme is not opened";

    // PATH now names only the test's folder, and its script is deleted next, so no opener can be
    // found.
    setenv("PATH", dir.c_str(), 1);
    std::remove((dir + "/xdg-open").c_str());
    EXPECT_EQ(OpenURLString(String2502("https://example.org/")), kLSApplicationNotFoundErr);
    // PATH belongs to the whole process, so later tests need it back.
    setenv("PATH", oldPath.c_str(), 1);
}
