// The net disks and auto uploads as the program wires them, over the fake
// protocol: a net-disk bookmark opened becomes a net disk and mounts, a quit
// asks about the net disks it would leave behind (mounted, or holding
// changes not sent yet) and goes on running when the answer is Cancel, and
// a document handed over from an auto upload's folder goes up.
#include "MainProgram.h"
#include "StartupModules.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Mnemonics.h"
#include "app/OpenDocuments.h"
#include "app/VarnlodeApplication.h"
#include "model/BookmarkCollections.h"
#include "model/URLStrings.h"
#include "core/MyAEHelpers.h"
#include "transfers/MirrorModulesTestSupport.h"
#include "transfers/NetDisks.h"
#include "transfers/TransfersTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using vltest::ActionPipelineTest;
using vltest::RunLoopUntil;

OSStatus OpenNothing(const FileSpec&, Boolean) {
    return noErr;
}

class TestApplication : public VarnlodeApplication {
public:
    void Quit() override {}
};

// Answers the next alert with the button of that title and keeps its text.
void Answer(const char* button, std::vector<std::string>* texts) {
    AnswerNextWait([=](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        texts->push_back(box->text().toStdString());
        for (QAbstractButton* b : box->buttons())
            if (WithoutMnemonic(b->text()) == QString::fromUtf8(button)) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << button;
    });
}

class ProgramNetDisksTest : public ActionPipelineTest {
protected:
    void SetUp() override {
        ActionPipelineTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(vltest::StartMirrorModules());
        SInt32 code = 0;
        ASSERT_EQ(LoadCollections(code), noErr);
        BookmarkRemoveAllChildren(GetNetDisksCollection());
        // The program's own registration fills the hooks; the unit then
        // starts as the program starts it.
        for (StartupModule m : {StartupModule::kNetDisks, StartupModule::kAutoUploadWatcher}) {
            StartupRegistration registration = GetStartupRegistration(m);
            ASSERT_NE(registration, nullptr);
            registration();
        }
        // Registering puts the real protocols' sessions back: the fake
        // server stands in for them again.
        for (SInt32 b = 0; b < kSessionBodyCount; ++b)
            SetSessionBody(SessionBody(b), vltest::FakeSessionBody);
        SetNetDiskOpenFolderProc(OpenNothing);
        ASSERT_EQ(NetDisksStartup(code), noErr);
        ASSERT_NE(gProgramHooks.enableNetDiskSync, nullptr);
        gProgramHooks.enableNetDiskSync();
    }
    void TearDown() override {
        if (app_ != nullptr)
            app_->Destroy();
        if (gProgramHooks.netDisksShutdown != nullptr)
            gProgramHooks.netDisksShutdown();
        DisposeNetDiskTable();
        SetNetDiskFinishedHook(nullptr);
        SetNetDiskOpenFolderProc(nullptr);
        SetOpeningUnits(OpeningUnits{});
        SetQuitQuestionSources({});
        BookmarkRemoveAllChildren(GetNetDisksCollection());
        UnloadCollections();
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        ActionPipelineTest::TearDown();
        vltest::StopMirrorModules();
    }
    TestApplication* app_ = nullptr;
};

TEST_F(ProgramNetDisksTest, AnOpenedNetDiskMountsAndQuitAsksAboutItWhileMountedOrHoldingChanges) {
    vltest::gFakeListings["/disk/"] = "";
    String2502 url;
    BuildURL(url, kProtocolFTP, kActionNB, String255("fake.test"), String2502("/disk/"), String255(""),
             String255(""), 0);
    BookmarkRecord given = NewBookmarkRecordWithURL(url);
    BookmarkSetTitle(given, CFSTR("Disk"));
    SInt16 id = -1;
    VarnlodeView* pane = nullptr;
    // No window here shows the net disks' pane; the net disk is made and
    // started all the same.
    const OSStatus opened = OpenSpecialWindow(given, false, false, false, nullptr, id, pane);
    CFRelease(given);
    EXPECT_NE(opened, kOpenUnitMissingErr);
    EXPECT_NE(id, -1) << "its first synchronisation was sent";
    CFArrayRef disks = BookmarkGetChildren(GetNetDisksCollection());
    ASSERT_TRUE(disks != nullptr && CFArrayGetCount(disks) == 1);
    auto disk = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(disks, 0));
    EXPECT_NE(GetNetDiskState(disk), kNetDiskNoEntry);
    ASSERT_TRUE(RunLoopUntil([&] { return GetNetDiskState(disk) == kNetDiskMounted; }));

    app_ = new TestApplication;
    ASSERT_EQ(app_->InitApplication(), noErr);
    struct Case {
        const char* name;
        bool mounted, changesWaiting;
        bool asked; // the net-disk question comes, answered Cancel
    } cases[] = {
        {"mounted", true, false, true},
        {"unmounted with changes not sent", false, true, true},
        {"unmounted with nothing waiting", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SInt32 index = FindNetDiskByBookmark(disk);
        ASSERT_GE(index, 0);
        if (!c.mounted && NetDiskTable()[size_t(index)].state != kNetDiskUnmounted) {
            UnmountNetDisk(disk, false, false);
            index = FindNetDiskByBookmark(disk);
            ASSERT_GE(index, 0);
        }
        NetDiskEntry entry = NetDiskTable()[size_t(index)];
        entry.changesSeen = c.changesWaiting;
        StoreNetDiskEntry(entry, false);
        std::vector<std::string> texts;
        if (c.asked)
            Answer("Cancel", &texts);
        EXPECT_EQ(app_->CanQuit(), c.asked ? kQuitCancelled : kQuitNow);
        ASSERT_EQ(texts.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(texts[0].rfind("Quit Varnlode while a net disk", 0), 0u) << texts[0];
        }
        EXPECT_GE(FindNetDiskByBookmark(disk), 0) << "a cancelled quit keeps the net disk";
    }
}

// An auto-upload bookmark opened joins the auto uploads; a document the
// desktop then hands over from its folder goes up there instead of opening.
TEST_F(ProgramNetDisksTest, ADocumentInAnOpenedAutoUploadsFolderGoesUp) {
    BookmarkRemoveAllChildren(GetAutoUploadsCollection());
    const std::string drop = folder_ + "/drop";
    ASSERT_EQ(mkdir(drop.c_str(), 0700), 0);
    vltest::WriteWholeFile(drop + "/report.txt", "x");
    String2502 url;
    BuildURL(url, kProtocolFTP, kActionNA, String255("fake.test"), String2502("/up/"), String255(""),
             String255(""), 0);
    FileSpec folder;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(drop), folder, isFolder), noErr);
    BookmarkRecord given = NewBookmarkRecordWithURLAndFile(url, folder);
    SInt16 id = -1;
    VarnlodeView* pane = nullptr;
    EXPECT_NE(OpenSpecialWindow(given, false, false, false, nullptr, id, pane), kOpenUnitMissingErr);
    CFRelease(given);
    CFArrayRef uploads = BookmarkGetChildren(GetAutoUploadsCollection());
    ASSERT_TRUE(uploads != nullptr && CFArrayGetCount(uploads) == 1);

    app_ = new TestApplication;
    ASSERT_EQ(app_->InitApplication(), noErr);
    AEAddressDesc self;
    AEDescList list;
    AppleEvent event, reply;
    ASSERT_EQ(MakeSelfAddressDesc(self), noErr);
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    const std::string file = vltest::FileURL(drop + "/report.txt");
    ASSERT_EQ(AEPutPtr(&list, 1, typeFileURL, file.data(), Size(file.size())), noErr);
    ASSERT_EQ(
        AECreateAppleEvent(kCoreEventClass, 'odoc', &self, kAutoGenerateReturnID, kAnyTransactionID, &event),
        noErr);
    ASSERT_EQ(AEPutParamDesc(&event, keyDirectObject, &list), noErr);
    MyAEInitializeDesc(reply);
    vltest::gFakeRequests.clear();
    EXPECT_EQ(app_->OpenDocuments(event, reply), noErr);
    for (AEDesc* d : {&event, &list, &self})
        MyAEDisposeDesc(*d);
    ASSERT_TRUE(RunLoopUntil([] { return CountWorkers() == 0 && !vltest::gFakeRequests.empty(); }));
    std::vector<std::string> stored;
    for (const vltest::FakeRequest& r : vltest::gFakeRequests)
        if (r.op == kOpStore)
            stored.push_back(r.path);
    EXPECT_EQ(stored, std::vector<std::string>{"/up/report.txt"});
    BookmarkRemoveAllChildren(GetAutoUploadsCollection());
}

} // namespace
