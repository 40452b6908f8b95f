// Item dispatch and the single operations over the fake protocol of the
// real protocol engine: which request each kind queues, what fails before
// any server is reached, the notices the open listings hear, and the file
// converters around a download.
#include "model/ItemChangeNotices.h"
#include "model/URLStrings.h"
#include "transfers/FileConverters.h"
#include "transfers/S3Bodies.h"
#include "transfers/TransfersTestSupport.h"

#include <sys/stat.h>

namespace {

using vltest::ActionPipelineTest;
using vltest::gFakeRequests;
using vltest::gReleasedPaths;
using vltest::RunLoopUntil;

// One change heard by the listener, flattened so that the three callbacks can share a list. Fields
// a callback is not given stay 0, as the mask does for a creation.
struct Notice {
    char kind; // 'c' created, 'r' removed, 'm' changed
    std::string url;
    SInt32 mask;
    ActionKind action;
    UInt32 permissions;
};
// Global because the callbacks capture nothing and so cannot reach the fixture. It outlives each
// test, hence the clear in SetUp.
std::vector<Notice> gNotices;

// Adds a change listener to the pipeline fixture, so a test can check both what reached the fake
// server and what open listings would be told.
class ItemDispatchTest : public ActionPipelineTest {
protected:
    // The base fixture is set up first and the notice service is started before the listener is
    // added; TearDown undoes these steps in reverse.
    void SetUp() override {
        ActionPipelineTest::SetUp();
        SInt32 code = 0;
        ASSERT_EQ(StartItemChangeNotices(code), noErr);
        gNotices.clear();
        ItemChangeCallbacks callbacks;
        // Clears the whole set first, so that a callback not assigned below is not left with an
        // indeterminate value.
        ClearItemChangeCallbacks(callbacks);
        callbacks.created = [](void*, UInt32, const SafeString& url, const FileInfo& info) {
            gNotices.push_back({'c', url.Str(), 0, info.action, info.permissions});
        };
        callbacks.removed = [](void*, UInt32, const SafeString& url) {
            gNotices.push_back({'r', url.Str(), 0, 0, 0});
        };
        callbacks.changed = [](void*, UInt32, const SafeString& url, SInt32 mask, const FileInfo& info) {
            gNotices.push_back({'m', url.Str(), mask, info.action, info.permissions});
        };
        // The fixture's address is the key under which TearDown removes the listener again.
        ASSERT_EQ(AddItemChangeListener(this, 0, callbacks), noErr);
    }
    void TearDown() override {
        RemoveItemChangeListener(this);
        StopItemChangeNotices();
        ActionPipelineTest::TearDown();
    }

    // Sends the event and runs until its answer came.
    std::vector<OSStatus> Run(AppleEvent& e) {
        const SInt16 id = Send(e, true);
        // An answer alone is not enough: the workers must be gone too, so that nothing from this
        // event is still running when the next one is sent.
        EXPECT_TRUE(RunLoopUntil([&] { return Answered(id) && CountWorkers() == 0; }));
        // Delivers pending notices now, so gNotices can be examined as soon as Run returns.
        DeliverItemChangeNotices();
        return Results(id);
    }
};

TEST_F(ItemDispatchTest, EachKindQueuesItsRequestOrFailsBeforeAnyServer) {
    // One event and its outcome. Cases with an op expect exactly one request; cases without one
    // must be refused while the parameters are read or checked, before the server hears of them.
    struct Case {
        const char* what;
        AEEventID id;
        const char* path;
        void (*extra)(AppleEvent&);
        OSStatus result;
        ProtocolOp op; // 0: nothing was sent
        const char* sentPath;
    };
    auto none = [](AppleEvent&) {};
    // For a raw command the path column carries the command text. The removal case turns recursion
    // off so that DoItem takes PerformItem instead of RemoveItems, and a single delete without the
    // final slash is sent.
    const Case cases[] = {
        {"download", 'Ftch', "/d/a.txt", none, 0, kOpRetrieve, "/d/a.txt"},
        {"listing", 'List', "/d/", none, 0, kOpList, "/d/"},
        {"make folder", 'MkDr', "/d/new", none, 0, kOpMakeFolder, "/d/new"},
        {"create file", 'Crte', "/d/f", none, 0, kOpCreateFile, "/d/f"},
        {"remove one item drops the slash", 'Rmve', "/d/x/",
         [](AppleEvent& e) { PutBooleanParam(e, keyActionRecursive, false); }, 0, kOpDelete, "/d/x"},
        {"rename", 'Rena', "/d/a",
         [](AppleEvent& e) { PutTextParam(e, keyActionNewName, String2502("/d/b")); }, 0, kOpRename, "/d/a"},
        {"raw command", 'SCmd', "NOOP", none, 0, kOpSendCommand, "NOOP"},
        {"permissions", 'SFPm', "/d/f",
         [](AppleEvent& e) { PutTextParam(e, keyActionPermissions, String255("640")); }, 0, kOpSetPermissions,
         "/d/f"},
        // Refused before anything is sent.
        {"rename without a new name", 'Rena', "/d/a", none, errAEDescNotFound, 0, nullptr},
        {"rename to the empty name", 'Rena', "/d/a",
         [](AppleEvent& e) { PutTextParam(e, keyActionNewName, String2502("")); }, errAEParamMissed, 0,
         nullptr},
        {"rename to a name longer than a name", 'Rena', "/d/a",
         [](AppleEvent& e) {
             // 254 letters and one escaped character of two UTF-8 bytes: 256 bytes once decoded,
             // though only 255 characters. The case expects this to be refused.
             PutTextParam(e, keyActionNewName, String2502(std::string(254, 'n') + "%C3%A9"));
         },
         errFSNameTooLong, 0, nullptr},
        {"raw command over sftp", 'SCmd', "NOOP",
         [](AppleEvent& e) { PutEnumParam(e, keyActionProtocol, ProtocolToEventEnum(kProtocolSFTP)); }, -206,
         0, nullptr},
        {"raw command of two lines", 'SCmd', "NOOP\r\nDELE x", none, paramErr, 0, nullptr},
        {"raw command holding a line feed", 'SCmd', "NOOP\nDELE x", none, paramErr, 0, nullptr},
        {"permissions that are no mode", 'SFPm', "/d/f",
         [](AppleEvent& e) { PutTextParam(e, keyActionPermissions, String255("rwx")); }, errAECoercionFail, 0,
         nullptr},
        {"make folder without a path", 'MkDr', "", none, errAEParamMissed, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests pile up across cases, and the checks below count them from zero.
        gFakeRequests.clear();
        const FileSpec local = LocalItem(std::string("local-") + c.what);
        // Only the download and the listing get a local file to write to; the other kinds act on
        // the server alone.
        AppleEvent e = Request(c.id, c.path, c.id == 'Ftch' || c.id == 'List' ? &local : nullptr);
        c.extra(e);
        // Comparing with a vector of one also checks that the event was answered for exactly one
        // item.
        EXPECT_EQ(Run(e), std::vector<OSStatus>{c.result});
        if (c.op == 0) {
            EXPECT_TRUE(gFakeRequests.empty());
            continue;
        }
        ASSERT_EQ(gFakeRequests.size(), 1u);
        EXPECT_EQ(gFakeRequests[0].op, c.op);
        EXPECT_EQ(gFakeRequests[0].path, c.sentPath);
    }
}

TEST_F(ItemDispatchTest, ABadItemShowsAPlaceholderRowWithoutItsPassword) {
    // An unreadable URL: the row shows the placeholder, the sender the error.
    AppleEvent bad = Request('Ftch', "/a");
    // The space and the control character make the host unreadable, so DoItem goes down its error
    // branch and replaces the URL before the row is filled.
    PutTextParam(bad, keyActionHost, String255("bad host\x01"));
    const SInt16 id = Send(bad, true);
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(id) && CountWorkers() == 0; }));
    EXPECT_NE(Results(id), std::vector<OSStatus>{0});
    EXPECT_TRUE(gFakeRequests.empty());
    ASSERT_GE(CountTransferRows(), 1);
    String2502 shown;
    GetTransferEntryURL(GetTransferRow(CountTransferRows()), shown);
    // The text is the placeholder DoItem assigns, with the code PrefixURLCode puts in front for
    // FTP and kActionLI; nothing of the host that was sent remains.
    EXPECT_EQ(shown.Str(), "fLI ftp://Bad-URL/");

    // A good item with a password: the row never holds it. The fake server
    // holds the request, since a worker takes its row away when it ends.
    const FileSpec local = LocalItem("secret.txt");
    AppleEvent good = Request('Ftch', "/hold-secret.txt", &local);
    PutTextParam(good, keyActionUser, String255("me"));
    PutTextParam(good, keyActionPassword, String255("hunter2"));
    const SInt16 goodID = Send(good, true);
    // Waits for the request and for a second row, so that the last row read next belongs to this
    // item and not to the placeholder.
    ASSERT_TRUE(RunLoopUntil([&] { return gFakeRequests.size() == 1 && CountTransferRows() >= 2; }));
    GetTransferEntryURL(GetTransferRow(CountTransferRows()), shown);
    EXPECT_EQ(shown.Str().find("hunter2"), std::string::npos) << shown.Str();
    // Only the password is hidden; the user name has to stay visible in the row.
    EXPECT_NE(shown.Str().find("me"), std::string::npos) << shown.Str();
    // Lets the held request finish, using the path exactly as the fake server recorded it. Without
    // this the wait below would not see the item answered.
    gReleasedPaths.insert(gFakeRequests[0].path);
    ASSERT_TRUE(RunLoopUntil([&] { return Answered(goodID) && CountWorkers() == 0; }));
    EXPECT_EQ(Results(goodID), std::vector<OSStatus>{0});
}

TEST_F(ItemDispatchTest, ListingsHearWhatEachOperationChangedInOrder) {
    struct Step {
        AEEventID id;
        const char* path;
        void (*extra)(AppleEvent&);
    };
    // The order matters: the checks after the loop find each step's notice by its index.
    const Step steps[] = {
        {'MkDr', "/d/new", [](AppleEvent&) {}},
        {'Crte', "/d/f.txt", [](AppleEvent&) {}},
        {'Rmve', "/d/old", [](AppleEvent&) {}},
        {'Rena', "/d/a.txt",
         [](AppleEvent& e) { PutTextParam(e, keyActionNewName, String2502("/d/b.txt")); }},
        {'SFPm', "/d/f.txt", [](AppleEvent& e) { PutTextParam(e, keyActionPermissions, String255("644")); }},
    };
    for (const Step& s : steps) {
        AppleEvent e = Request(s.id, s.path);
        s.extra(e);
        ASSERT_EQ(Run(e), std::vector<OSStatus>{0});
    }
    // Five steps and five notices, so each operation is announced once. An assertion, because the
    // indexing below would otherwise run past the end.
    ASSERT_EQ(gNotices.size(), 5u);
    // Created in the folder that holds the new item, a folder then a file.
    EXPECT_EQ(gNotices[0].kind, 'c');
    EXPECT_EQ(gNotices[0].url, "fLI ftp://fake.test//d/");
    EXPECT_EQ(gNotices[0].action, kActionLI);
    EXPECT_EQ(gNotices[1].kind, 'c');
    // The action in the notice's info tells the kinds apart: kActionLI for the new folder above,
    // kActionDN for this file.
    EXPECT_EQ(gNotices[1].action, kActionDN);
    EXPECT_EQ(gNotices[2].kind, 'r');
    // A removal names the item itself, where a creation names the folder around it.
    EXPECT_EQ(gNotices[2].url, "fLD ftp://fake.test//d/old");
    // A rename in place, then new permissions without the suffix.
    EXPECT_EQ(gNotices[3].kind, 'm');
    EXPECT_EQ(gNotices[3].mask, 0x300);
    EXPECT_EQ(gNotices[3].url.find("a.txt") != std::string::npos, true);
    EXPECT_EQ(gNotices[4].kind, 'm');
    EXPECT_EQ(gNotices[4].mask, 0x80);
    // The text "644" is read as octal, giving 0644 (420 in decimal), not the decimal number 644.
    EXPECT_EQ(gNotices[4].permissions, 0644u);
    EXPECT_EQ(gNotices[4].url.find(";setpermissions"), std::string::npos);
}

TEST_F(ItemDispatchTest, ADownloadIsDecodedByItsConvertersFromTheLastToTheFirst) {
    // Each converter appends its letter; one that fails keeps what it got.
    auto converter = [&](const std::string& name, const std::string& body) {
        const std::string path = folder_ + "/" + name;
        // A converter is a shell script that reads the file named by its second argument and
        // writes its result to the third. The blank in names such as "conv A" also checks that
        // such a path stays in one piece.
        vltest::WriteWholeFile(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
        return path;
    };
    const std::string a = converter("conv A", "{ cat \"$2\"; printf A; } > \"$3\"\n");
    // Also prints a line, which must not end up in the decoded file.
    const std::string b = converter("conv B", "{ cat \"$2\"; printf B; } > \"$3\"\necho decoding \"$1\"\n");
    // Writes junk to its output before exiting with 3, so the test can tell whether the output of
    // a failed converter is thrown away.
    const std::string broken = converter("conv X", "echo broken >&2\nprintf junk > \"$3\"\nexit 3\n");
    struct Case {
        std::string chain;
        std::string expected;
    } cases[] = {
        {a + "," + b, std::string(1000, 'x') + "BA"},
        {broken, std::string(1000, 'x')},
        {folder_ + "/no such converter", std::string(1000, 'x')},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chain);
        SetPrefString(String255("DEFAULT"), String255("FileConverter"), String2502(c.chain));
        // A new name for each case, so no result can be a file left by the case before.
        const std::string name = "file" + std::to_string(++n) + ".bin";
        const FileSpec local = LocalItem(name);
        AppleEvent e = Request('Ftch', "/" + name, &local);
        EXPECT_EQ(Run(e), std::vector<OSStatus>{0});
        EXPECT_EQ(vltest::ReadWholeFile(folder_ + "/" + name), c.expected);
    }
    // Overwrites the last chain, so that a later test in this process does not start with a
    // converter path from this one.
    SetPrefString(String255("DEFAULT"), String255("FileConverter"), String2502(""));
}

// The table fixes the rules by near misses: "ab" is too short where "abc" passes, the first
// character must be a letter or digit, and dot, underscore and hyphen are accepted only after it.
TEST(S3BodiesTest, BucketNamesAndTemplates) {
    const struct {
        const char* name;
        bool valid;
    } names[] = {{"ab", false},  {"-ab", false}, {"_ab", false}, {"a b", false},  {"a/b", false},
                 {"a.b_", true}, {"abc", true},  {"9ab", true},  {"A-b.c", true}, {"", false}};
    for (const auto& n : names)
        EXPECT_EQ(IsValidBucketName(String255(n.name)), n.valid) << n.name;
    // The longest name a String255 can hold is still valid, so length has no lower upper bound
    // here.
    EXPECT_TRUE(IsValidBucketName(String255(std::string(255, 'a'))));
}

} // namespace
