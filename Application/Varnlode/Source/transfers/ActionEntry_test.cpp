#include "transfers/ActionEntry.h"

#include "AppleEvents/AERemote.h"
#include "core/Transcript.h"
#include "model/OpenBehaviour.h"
#include "transfers/TransfersTestSupport.h"

#include <cstdio>
#include <poll.h>
#include <sys/wait.h>

namespace {

using vltest::ActionPipelineTest;
using vltest::gFakeRequests;
using vltest::gReleasedPaths;
using vltest::RunLoopUntil;

// The other program: this test run again, sending 'Ftch' to the parent and
// waiting for the answer. Prints its send's status, the answer and when the
// send returned (steady clock, microseconds).
int RunOutsideSender(const char* how) {
    SInt32 pid = 0;
    char path[4096] = {};
    if (std::sscanf(how, "%d %4095[^\n]", &pid, path) != 2)
        return 2;
    AEAddressDesc address;
    AECreateDesc(typeKernelProcessID, &pid, 4, &address);
    AppleEvent event, reply;
    AECreateAppleEvent(kActionEventClass, 'Ftch', &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    PutTextParam(event, keyActionHost, String255("fake.test"));
    PutTextParam(event, keyActionPath, String2502("out/hold-outside"));
    const std::string url = vltest::FileURL(path);
    AEPutParamPtr(&event, keyDirectObject, typeFileURL, url.data(), Size(url.size()));
    MyAEInitializeDesc(reply);
    const OSErr err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 60 * 60, nullptr, nullptr);
    const auto returned = std::chrono::steady_clock::now().time_since_epoch();
    SInt32 answer = 1;
    AEGetParamPtr(&reply, keyDirectObject, typeSInt32, nullptr, &answer, 4, nullptr);
    std::printf("%d %d %lld", int(err), int(answer),
                (long long)std::chrono::duration_cast<std::chrono::microseconds>(returned).count());
    std::fflush(stdout);
    return 0;
}

struct OutsideRole {
    OutsideRole() {
        if (const char* how = std::getenv("ACTION_TEST_OUTSIDE_SENDER"))
            _exit(RunOutsideSender(how));
    }
} gOutsideRole;

class ActionEntryTest : public ActionPipelineTest {
protected:
    // The transcript's queue, which the refusals are told to.
    static void SetUpTestSuite() {
        SInt32 code = 0;
        ASSERT_EQ(CreateTranscriptQueue(code), noErr);
    }
    static void TearDownTestSuite() { DeleteTranscriptQueue(); }
};

TEST_F(ActionEntryTest, StartUpInstallsEveryActionEventWithItsKind) {
    for (const ActionEventEntry& e : kActionEvents) {
        AEEventHandlerUPP handler = nullptr;
        SRefCon refcon = nullptr;
        ASSERT_EQ(AEGetEventHandler(kActionEventClass, e.id, &handler, &refcon, false), noErr);
        EXPECT_EQ(handler, HandleActionEvent);
        EXPECT_EQ(intptr_t(refcon), intptr_t(e.kind));
    }
    EXPECT_EQ(CancelActionHook, CancelActionItem);
    EXPECT_FALSE(PendingActionsHeld());
    AEEventHandlerUPP handler = nullptr;
    SRefCon refcon = nullptr;
    ASSERT_EQ(AEGetEventHandler('GURL', 'GURL', &handler, &refcon, false), noErr);
    EXPECT_EQ(handler, HandleGetURLEvent);
}

// What the hook that opens bookmarks from outside was asked to open; each
// came from another program (no bookmark file).
std::vector<std::string> gOpened;
SInt16 RecordOpened(BookmarkRecord bookmark, Boolean, Boolean, Boolean, void*, const FileSpec* fromFile) {
    String2502 url;
    BookmarkGetURL(bookmark, url);
    gOpened.push_back(url.Str() + (fromFile != nullptr ? " (from a file)" : ""));
    return -1;
}

// The transcript's lines posted since the last call.
std::vector<std::string> TranscriptLines() {
    std::vector<std::string> lines;
    void* block = nullptr;
    SInt32 count = 0;
    while (TakeTranscriptBlock(block, count)) {
        std::string text(static_cast<const char*>(block), size_t(count));
        FreeTranscriptBlock(block);
        while (!text.empty() && text.back() == '\r')
            text.pop_back();
        lines.push_back(text);
    }
    return lines;
}

// Sends 'GURL' with the text (and a destination) and waits for its answer:
// the reply's direct object, or the send's error.
SInt32 SendGetURL(const std::string& text, const std::string* destination = nullptr) {
    AEAddressDesc self;
    MakeSelfAddressDesc(self);
    AppleEvent event, reply;
    AECreateAppleEvent('GURL', 'GURL', &self, kAutoGenerateReturnID, kAnyTransactionID, &event);
    MyAEDisposeDesc(self);
    if (!text.empty())
        AEPutParamPtr(&event, keyDirectObject, typeUTF8Text, text.data(), Size(text.size()));
    if (destination != nullptr) {
        const std::string url = vltest::FileURL(*destination);
        AEPutParamPtr(&event, 'dest', typeFileURL, url.data(), Size(url.size()));
    }
    MyAEInitializeDesc(reply);
    const OSErr err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 10 * 60, nullptr, nullptr);
    SInt32 answer = err;
    AEGetParamPtr(&reply, keyDirectObject, typeSInt32, nullptr, &answer, 4, nullptr);
    MyAEDisposeDesc(event);
    MyAEDisposeDesc(reply);
    return answer;
}

TEST_F(ActionEntryTest, GetURLFetchesOrShowsAndRefusesEverythingElse) {
    OpenBookmarkFromOutsideHook = RecordOpened;
    gOpened.clear();
    // Fetches: each an item of its own, answered when its session ended.
    const std::string fetched = folder_ + "/fetched";
    EXPECT_EQ(SendGetURL("ftp://fake.test/pub/file.bin", &fetched), 0);
    EXPECT_EQ(vltest::ReadWholeFile(fetched), std::string(1000, 'x'));
    const std::string second = folder_ + "/second";
    EXPECT_EQ(SendGetURL("HTTPS://fake.test/page.bin", &second), 0) << "the scheme in any case";
    EXPECT_EQ(vltest::ReadWholeFile(second), std::string(1000, 'x'));
    // ftps: is FTP whose host's logins require TLS from then on.
    const std::string third = folder_ + "/third";
    EXPECT_EQ(SendGetURL("ftps://tls.fake.test/pub/t.bin", &third), 0);
    EXPECT_EQ(vltest::ReadWholeFile(third), std::string(1000, 'x'));
    EXPECT_EQ(
        GetPrefInteger(String2502("fDN ftp://anonymous@tls.fake.test/pub/t.bin"), String255("FTPUsesTLS")),
        3);
    EXPECT_EQ(GetPrefInteger(String2502("fDN ftp://anonymous@fake.test/pub/t.bin"), String255("FTPUsesTLS")),
              2);
    // A server on a port of its own: only that port's logins.
    const std::string fourth = folder_ + "/fourth";
    EXPECT_EQ(SendGetURL("ftps://port.fake.test:2121/pub/t.bin", &fourth), 0);
    EXPECT_EQ(GetPrefInteger(String2502("fDN ftp://port.fake.test:2121/pub/x"), String255("FTPUsesTLS")), 3);
    EXPECT_EQ(GetPrefInteger(String2502("fDN ftp://port.fake.test:2122/pub/x"), String255("FTPUsesTLS")), 2);
    ASSERT_EQ(gFakeRequests.size(), 4u);
    EXPECT_EQ(gFakeRequests[0].path, "pub/file.bin");
    EXPECT_EQ(gFakeRequests[2].path, "pub/t.bin");

    // Listings and places open in a window, answered at once.
    EXPECT_EQ(SendGetURL("s3s://bucket.fake.test/"), 0);
    EXPECT_EQ(SendGetURL("varnlode://bookmarks/"), 0);
    ASSERT_EQ(gOpened.size(), 2u);
    EXPECT_EQ(URLCodeAction(String2502(gOpened[0])), kActionLI) << gOpened[0];

    // Nothing else: an action code, more than one line (also escaped), more
    // than a URL, a local file, an edit, or no URL at all. The transcript
    // says what was refused and why, without the password.
    TranscriptLines();
    struct Case {
        std::string text;
        SInt32 answer;
        std::string said; // in the transcript's line
    } cases[] = {
        {"fRF ftp://fake.test/pub/file.bin", -4,
         "“fRF ftp://fake.test/pub/file.bin” from another program was refused: it is not a URL."},
        {"ftp://fake.test/a\r\nDELE b", -4,
         "“ftp://fake.test/a%0D%0ADELE b” from another program was refused: it is not a URL of one line"},
        {"ftp://u:secret@fake.test/a%0D%0ADELE%20b", -4,
         "“ftp://u:*****@fake.test/a%0D%0ADELE%20b” from another program was refused: it holds an escaped "
         "control character."},
        {"http://fake.test/a%00.txt", -4, "it holds an escaped control character"},
        {"ftp://fake.test/" + std::string(3000, 'a'), -4, "it is not a URL of one line within 2502 bytes"},
        {"file:///etc/passwd", -4, "it names a local file"},
        {"FILE:///etc/", -4, "it names a local file"},
        {"javascript:alert(1)", -4,
         "“javascript:alert(1)” from another program was refused: it is not a kind of URL Varnlode fetches, "
         "lists or shows."},
        {"bbftp://fake.test/pub/file.txt", -4, "it is not a kind of URL"},
        {"::::", -4, "it is not a URL"},
        {"", errAEDescNotFound, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendGetURL(c.text), c.answer) << c.text;
        const std::vector<std::string> lines = TranscriptLines();
        if (c.said.empty()) {
            EXPECT_TRUE(lines.empty()) << c.text;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("secret"), std::string::npos) << lines[0];
    }
    EXPECT_EQ(gFakeRequests.size(), 4u) << "no server was reached";
    EXPECT_EQ(gOpened.size(), 2u) << "no window was asked for";
    OpenBookmarkFromOutsideHook = nullptr;
}

TEST_F(ActionEntryTest, AnotherProgramsRequestIsAnsweredOnlyWhenItsSessionHasEnded) {
    ASSERT_EQ(AERemoteStartListening(), noErr);
    // One of the program's own requests is running meanwhile, on one of the
    // server's two connections.
    SetPrefInteger(String255("DEFAULT"), String255("ConnectionsPerServer"), 2);
    const FileSpec own = LocalItem("own");
    AppleEvent e = Request('Ftch', "own/hold-own", &own);
    const SInt16 ownID = Send(e, true);
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 1; }));

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        const std::string how = std::to_string(getppid()) + " " + folder_ + "/outside";
        setenv("ACTION_TEST_OUTSIDE_SENDER", how.c_str(), 1);
        execl("/proc/self/exe", "sender", nullptr);
        _exit(5);
    }
    close(pipeEnds[1]);
    ASSERT_TRUE(RunLoopUntil([] { return gFakeRequests.size() == 2; }));
    EXPECT_EQ(gFakeRequests[1].path, "out/hold-outside");
    EXPECT_NE(gFakeRequests[1].refCon, gFakeRequests[0].refCon); // a worker of its own
    EXPECT_EQ(PendingActions(), nullptr);
    // The sender still waits while the session runs.
    for (int i = 0; i < 20; ++i)
        RunCurrentEventLoop(0.01);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
    gReleasedPaths.insert("out/hold-outside");

    std::string output;
    ASSERT_TRUE(RunLoopUntil([&] {
        pollfd p{pipeEnds[0], POLLIN, 0};
        char buffer[256];
        while (poll(&p, 1, 0) > 0) {
            const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
            if (n <= 0)
                return true;
            output.append(buffer, size_t(n));
        }
        return false;
    }));
    close(pipeEnds[0]);
    waitpid(child, &status, 0);
    AERemoteStopListening();
    int err = -1, answer = -1;
    long long returnedAt = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "%d %d %lld", &err, &answer, &returnedAt), 3) << output;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(answer, 0);
    const long long endedAt =
        std::chrono::duration_cast<std::chrono::microseconds>(gFakeRequests[1].endedAt.time_since_epoch())
            .count();
    EXPECT_GE(returnedAt, endedAt);
    EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/outside"), std::string(1000, 'x'));
    EXPECT_FALSE(Answered(ownID));
}

} // namespace
