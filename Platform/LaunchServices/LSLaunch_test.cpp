/*
 * Exercises the launching half of Launch Services end to end: desktop entries are written to a
 * scratch folder, looked up by identifier or name, turned into commands and really started. The
 * fixture points the XDG data variables at that folder, so a test finds only the entries it wrote
 * itself. Launched programs run detached and cannot be waited for, so the tests see their work
 * through files the programs write, polled until they have content. The lookup must come before
 * the launch, because the launch takes the FSRef that the lookup fills in.
 */
#include "LaunchServices/LSLaunch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class LSLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // literal.
        char dir[] = "/tmp/lslaunch-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        mkdir((root + "/applications").c_str(), 0700);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        // Names a folder that is never created, which keeps the machine's own desktop entries out
        // of the lookups.
        setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Writing an id again replaces its entry. The temporary stream closes at the end of its
    // statement, so the file is complete before the path is returned.
    std::string Entry(const std::string& id, const std::string& body) {
        const std::string path = root + "/applications/" + id + ".desktop";
        std::ofstream(path) << body;
        return path;
    }
    std::string root;
};

// A file that cannot be opened reads as an empty string, the same as an empty one, so callers wait
// for content first.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for a launched program's work; the bound only keeps a broken launch
// from hanging the test.
bool WaitForFile(const std::string& path) {
    // 3000 rounds of 10 ms give a launch about 30 seconds.
    for (int i = 0; i < 3000; ++i) {
        struct stat st {};
        // Existence is not enough: a shell redirection or cp creates the file before filling it,
        // and a reader could catch it empty.
        if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
            return true;
        usleep(10000);
    }
    return false;
}

TEST_F(LSLaunchTest, ExecLinesBecomeArgumentVectors) {
    // In the "viewer" case %i, %c and %k yield no argument at all, although the entry has a Name,
    // and %% becomes one percent sign: with /y the result is viewer, 100%, /y. "plain" has no
    // field code, so its document is dropped.
    struct Case {
        const char* exec;
        std::vector<std::string> docs;
        std::vector<std::string> command;
    } cases[] = {
        {"editor %F", {"/a b", "/c;d"}, {"editor", "/a b", "/c;d"}},
        {"editor --file %f", {"/x"}, {"editor", "--file", "/x"}},
        {"\"/opt/My App/run\" --name \"a \\\"q\\\" b\" %U",
         {"ftp://h/"},
         {"/opt/My App/run", "--name", "a \"q\" b", "ftp://h/"}},
        {"viewer %i %c %k 100%% %u", {"/y"}, {"viewer", "100%", "/y"}},
        {"plain", {"/ignored"}, {"plain"}},
        // A document inside a word stays one argument, blanks and ";" and all.
        {"editor --open=%f", {"/a b;$(x)"}, {"editor", "--open=/a b;$(x)"}},
    };
    // Each case rewrites the same entry, so the command has to come from the file as it is at that
    // call.
    for (const auto& c : cases) {
        const std::string path = Entry(
            "test.exec", std::string("[Desktop Entry]\nType=Application\nName=T\nExec=") + c.exec + "\n");
        std::vector<std::string> command;
        ASSERT_EQ(LSCommandForDesktopEntry(path, c.docs, command), noErr) << c.exec;
        EXPECT_EQ(command, c.command) << c.exec;
    }
    std::vector<std::string> command;
    const std::string link = Entry("test.link", "[Desktop Entry]\nType=Link\nURL=http://x/\n");
    EXPECT_EQ(LSCommandForDesktopEntry(link, {}, command), kLSNotAnApplicationErr);
    const std::string open = Entry("test.open", "[Desktop Entry]\nType=Application\nExec=\"unclosed %f\n");
    EXPECT_EQ(LSCommandForDesktopEntry(open, {}, command), kLSNotAnApplicationErr);
}

TEST_F(LSLaunchTest, ApplicationsAreFoundByBundleIdentifierOrName) {
    const std::string path = Entry("org.example.Editor", "[Desktop Entry]\nType=Application\nExec=true\n");
    FSRef ref{};
    CFURLRef url = nullptr;
    ASSERT_EQ(LSFindApplicationForInfo(0, CFSTR("org.example.Editor"), nullptr, &ref, &url), noErr);
    ASSERT_NE(url, nullptr);
    UInt8 found[1024] = {};
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, found, sizeof found));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(found)), path);
    CFRelease(url);
    // No entry called "sh" exists in the scratch folder, so this one is answered from PATH.
    EXPECT_EQ(LSFindApplicationForInfo(0, nullptr, CFSTR("sh"), &ref, nullptr), noErr);

    // The last identifier would lead back to the existing Editor entry if it were simply joined to
    // the applications folder; it must be refused as an identifier.
    const struct {
        OSType creator;
        CFStringRef bundle;
    } missing[] = {
        {'Varn', nullptr},
        {0, CFSTR("org.example.Missing")},
        {0, CFSTR("../applications/org.example.Editor")},
    };
    for (const auto& m : missing)
        EXPECT_EQ(LSFindApplicationForInfo(m.creator, m.bundle, nullptr, &ref, nullptr),
                  kLSApplicationNotFoundErr);
}

TEST_F(LSLaunchTest, DocumentsReachTheApplicationUntouched) {
    // The blanks, semicolon and substitutions would split or change the name in a shell; cp finds
    // the document only if the name arrives as one unchanged argument.
    const std::string doc = root + "/a doc; $(touch pwned) `x`.txt";
    std::ofstream(doc) << "content";
    const std::string out = root + "/copied";
    Entry("org.example.Copier", "[Desktop Entry]\nType=Application\nExec=/bin/cp %f " + out + "\n");
    FSRef app{}, item{};
    ASSERT_EQ(LSFindApplicationForInfo(0, CFSTR("org.example.Copier"), nullptr, &app, nullptr), noErr);
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(doc.c_str()), &item, nullptr), noErr);
    LSLaunchFSRefSpec spec{&app, 1, &item, nullptr, kLSLaunchDefaults, nullptr};
    ASSERT_EQ(LSOpenFromRefSpec(&spec, nullptr), noErr);
    ASSERT_TRUE(WaitForFile(out));
    EXPECT_EQ(ReadFile(out), "content");
    struct stat st {};
    EXPECT_NE(stat((root + "/pwned").c_str(), &st), 0);

    Entry("org.example.Absent", "[Desktop Entry]\nType=Application\nExec=/nonexistent/program %f\n");
    // The spec holds a pointer to app, so refilling app retargets it. The lookup succeeds because
    // the entry exists; only the launch discovers that its program does not.
    ASSERT_EQ(LSFindApplicationForInfo(0, CFSTR("org.example.Absent"), nullptr, &app, nullptr), noErr);
    EXPECT_EQ(LSOpenFromRefSpec(&spec, nullptr), kLSApplicationNotFoundErr);
}

TEST_F(LSLaunchTest, AMissingProgramIsReportedAsNotFoundEveryTime) {
    // The launch's reports come from two processes; whichever runs first,
    // the answer must be the same.
    Entry("org.example.Absent", "[Desktop Entry]\nType=Application\nExec=/nonexistent/program\n");
    FSRef app{};
    ASSERT_EQ(LSFindApplicationForInfo(0, CFSTR("org.example.Absent"), nullptr, &app, nullptr), noErr);
    LSLaunchFSRefSpec spec{&app, 0, nullptr, nullptr, kLSLaunchDefaults, nullptr};
    // Counts the matching answers over 60 launches, since an answer that depends on timing could
    // come out right in a single try.
    int notFound = 0;
    for (int i = 0; i < 60; ++i)
        notFound += LSOpenFromRefSpec(&spec, nullptr) == kLSApplicationNotFoundErr;
    EXPECT_EQ(notFound, 60);
}

TEST_F(LSLaunchTest, LaunchApplicationGivesTheNewProcess) {
    const std::string out = root + "/ran";
    const std::string script = root + "/app.sh";
    // $$ is the script's own pid, which exec leaves unchanged, so the file can be compared with
    // the serial number returned by the launch. The stream must be closed before the launch, as
    // Linux refuses to execute a file still open for writing.
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << out << "'\n";
    chmod(script.c_str(), 0700);
    FSRef app{};
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(script.c_str()), &app, nullptr), noErr);
    LaunchParamBlockRec params{};
    params.launchControlFlags = launchContinue | launchNoFileFlags;
    params.launchAppRef = &app;
    ASSERT_EQ(LaunchApplication(&params), noErr);
    ASSERT_TRUE(WaitForFile(out));
    EXPECT_EQ(std::stoi(ReadFile(out)), SInt32(params.launchProcessSN.lowLongOfPSN));
}

TEST_F(LSLaunchTest, ProcessDictionaryCarriesTheDeclaredIdentity) {
    char runtime[] = "/tmp/lslaunch-run-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    // Set before the identity is declared, so that anything kept under the runtime folder goes to
    // the scratch one.
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    ASSERT_EQ(DeclareProcessIdentity('APPL', 'LsT1', "org.example.lstest"), noErr);
    ProcessSerialNumber self{};
    GetCurrentProcess(&self);
    CFDictionaryRef dict =
        ProcessInformationCopyDictionary(&self, kProcessDictionaryIncludeAllInformationMask);
    ASSERT_NE(dict, nullptr);
    EXPECT_TRUE(
        CFEqual(CFDictionaryGetValue(dict, CFSTR("CFBundleIdentifier")), CFSTR("org.example.lstest")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(dict, CFSTR("FileCreator")), CFSTR("LsT1")));
    SInt32 pid = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("pid"))), kCFNumberSInt32Type,
                     &pid);
    EXPECT_EQ(pid, SInt32(getpid()));
    // The values read above are borrowed from the dictionary, so it is released only after the
    // last of them is used.
    CFRelease(dict);
    // 0x7FFFFFF0 is 2147483632, far above the 4194304 that Linux allows as its pid limit, so no
    // process can have it.
    const ProcessSerialNumber none{1, 0x7FFFFFF0};
    EXPECT_EQ(ProcessInformationCopyDictionary(&none, 0), nullptr);
    const std::string cleanup = std::string("rm -rf '") + runtime + "'";
    std::system(cleanup.c_str());
}

} // namespace
