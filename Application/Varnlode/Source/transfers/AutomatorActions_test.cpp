// The list-in, list-out actions through the whole pipeline over the fake
// protocol, whose listings the tests write: what each answers, breadth-first
// recursive listings, the name a download keeps, and a failing input that
// drops the whole answer.
#include "transfers/AutomatorActions.h"
#include "transfers/TransfersTestSupport.h"

#include <filesystem>

namespace {

using vltest::ActionPipelineTest;
using vltest::gFakeListings;

std::string Line(char type, const std::string& name) {
    return std::string(1, type) + "rw-r--r--   1 ftp      ftp          1000 Jan 10  2024 " + name + "\r\n";
}

struct Answer {
    OSErr sent = 1;
    SInt32 status = 0;                // 'errn' of the reply, 0 when none
    std::vector<std::string> outputs; // the '----' list's texts or file URLs
    bool hasList = false;
};

class AutomatorActionsTest : public ActionPipelineTest {
protected:
    // An action event with its inputs as the direct object; the caller adds
    // the rest.
    static AppleEvent Event(AEEventID id, const std::vector<std::string>& inputs,
                            DescType type = typeUTF8Text) {
        AppleEvent e;
        AEAddressDesc self;
        MakeSelfAddressDesc(self);
        AECreateAppleEvent(kActionEventClass, id, &self, kAutoGenerateReturnID, 0, &e);
        MyAEDisposeDesc(self);
        AEDescList list;
        AECreateList(nullptr, 0, false, &list);
        for (const std::string& input : inputs)
            AEPutPtr(&list, 0, type, input.data(), Size(input.size()));
        AEPutParamDesc(&e, keyDirectObject, &list);
        MyAEDisposeDesc(list);
        return e;
    }
    // Sent as another program sends it, waiting for the reply.
    static Answer Run(AppleEvent& e) {
        Answer a;
        AppleEvent reply;
        MyAEInitializeDesc(reply);
        a.sent = AESend(&e, &reply, kAEWaitReply, kAENormalPriority, 60 * 60, nullptr, nullptr);
        AEDescList list;
        MyAEInitializeDesc(list);
        // A failed request answers its status as the direct object, which
        // would read as a list of one.
        if (AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &list) == noErr &&
            list.descriptorType == typeAEList) {
            a.hasList = true;
            long count = 0;
            AECountItems(&list, &count);
            // Texts, or the file URLs of downloads, as their bytes.
            for (long i = 1; i <= count; ++i) {
                char bytes[4096];
                Size size = 0;
                if (AEGetNthPtr(&list, i, typeWildCard, nullptr, nullptr, bytes, sizeof bytes, &size) ==
                    noErr)
                    a.outputs.emplace_back(bytes, size_t(std::min<Size>(size, sizeof bytes)));
            }
        } else {
            AEGetParamPtr(&reply, keyDirectObject, typeSInt32, nullptr, &a.status, 4, nullptr);
        }
        MyAEDisposeDesc(list);
        MyAEDisposeDesc(reply);
        MyAEDisposeDesc(e);
        vltest::RunLoopUntil([] { return CountWorkers() == 0; });
        return a;
    }
};

TEST_F(AutomatorActionsTest, AnEmptyListingRequestAnswersAnEmptyList) {
    AppleEvent e = Event('AAlu', {});
    const Answer a = Run(e);
    EXPECT_EQ(a.sent, noErr);
    EXPECT_TRUE(a.hasList);
    EXPECT_TRUE(a.outputs.empty());
    EXPECT_TRUE(vltest::gFakeRequests.empty()) << "the placeholder is never reached";
}

TEST_F(AutomatorActionsTest, ARecursiveListingWalksTheFoldersBreadthFirst) {
    gFakeListings["pub"] = Line('d', "a") + Line('-', "x") + Line('d', "b");
    gFakeListings["pub/a"] = Line('d', "deeper") + Line('-', "y");
    gFakeListings["pub/b"] = Line('-', "z");
    gFakeListings["pub/a/deeper"] = Line('-', "w");
    AppleEvent e = Event('AAlu', {"fake.test/pub/"});
    Boolean recursive = true;
    AEPutParamPtr(&e, keyActionRecursive, typeBoolean, &recursive, sizeof recursive);
    const Answer a = Run(e);
    ASSERT_TRUE(a.hasList) << a.status;
    EXPECT_EQ(a.outputs, (std::vector<std::string>{"ftp://fake.test/pub/a/", "ftp://fake.test/pub/x",
                                                   "ftp://fake.test/pub/b/", "ftp://fake.test/pub/a/deeper/",
                                                   "ftp://fake.test/pub/a/y", "ftp://fake.test/pub/b/z",
                                                   "ftp://fake.test/pub/a/deeper/w"}));
    // Without the flag, one listing; an input that is no URL fails the
    // whole request without a list.
    AppleEvent plain = Event('AAlu', {"ftp://fake.test/pub/b/"});
    EXPECT_EQ(Run(plain).outputs, std::vector<std::string>{"ftp://fake.test/pub/b/z"});
    AppleEvent bad = Event('AAlu', {"ftp://fake.test/pub/b/", "ftp://"});
    const Answer failed = Run(bad);
    EXPECT_FALSE(failed.hasList);
    EXPECT_EQ(failed.status, kActionBadURLErr);
}

TEST_F(AutomatorActionsTest, DownloadsKeepAFreeNameUnlessAskedToReplace) {
    const std::string folder = folder_ + "/in";
    std::filesystem::create_directories(folder);
    vltest::WriteWholeFile(folder + "/t.bin", "older");
    for (bool replace : {false, true}) {
        AppleEvent e = Event('AAdu', {"ftp://fake.test/pub/t.bin"});
        PutTextParam(e, keyActionDestination, String2502(folder));
        Boolean flag = replace;
        AEPutParamPtr(&e, keyActionReplaceExisting, typeBoolean, &flag, sizeof flag);
        const Answer a = Run(e);
        ASSERT_TRUE(a.hasList) << a.status;
        ASSERT_EQ(a.outputs.size(), 1u);
        // The file URL of the item; a free variant of a name is "t#1.bin".
        const std::string expected = replace ? "/in/t.bin" : "/in/t%231.bin";
        EXPECT_NE(a.outputs[0].find(expected), std::string::npos) << a.outputs[0];
    }
    EXPECT_EQ(vltest::ReadWholeFile(folder + "/t.bin"), std::string(1000, 'x'));
    // A failing input drops the list; its placeholder does not stay.
    AppleEvent e = Event('AAdu', {"ftp://fake.test/pub/missing.bin"});
    PutTextParam(e, keyActionDestination, String2502(folder));
    const Answer failed = Run(e);
    EXPECT_FALSE(failed.hasList);
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing.bin"));
    AppleEvent nowhere = Event('AAdu', {"ftp://fake.test/pub/t.bin"});
    PutTextParam(nowhere, keyActionDestination, String2502(folder + "/no such folder"));
    EXPECT_EQ(Run(nowhere).status, fnfErr);
}

TEST_F(AutomatorActionsTest, UploadsAnswerTheirDestinationURLs) {
    vltest::WriteWholeFile(folder_ + "/up one.txt", "1");
    AppleEvent e = Event('AAuf', {});
    AEDescList list;
    AECreateList(nullptr, 0, false, &list);
    const std::string file = vltest::FileURL(folder_ + "/up one.txt");
    AEPutPtr(&list, 0, typeFileURL, file.data(), Size(file.size()));
    AEPutParamDesc(&e, keyDirectObject, &list);
    MyAEDisposeDesc(list);
    PutTextParam(e, keyActionDestination, String2502("ftp://fake.test/incoming/"));
    const Answer a = Run(e);
    ASSERT_TRUE(a.hasList) << a.status;
    EXPECT_EQ(a.outputs, std::vector<std::string>{"ftp://fake.test/incoming/up%20one.txt"});
}

} // namespace
