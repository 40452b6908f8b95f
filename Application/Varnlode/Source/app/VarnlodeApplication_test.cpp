// The program's application object: the questions a quit asks (net disks,
// running transfers) in their order with what each answer does, the
// services as the command line hands them over, and the commands that open
// the collections' places.
#include "app/VarnlodeApplication.h"

#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/Menus.h"
#include "HIToolbox/Mnemonics.h"
#include "core/MyAEHelpers.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkRecord.h"
#include "model/OpenBehaviour.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyEventParams.h"
#include "transfers/MirrorFileCollection.h"
#include "windows/TransferEntry.h"
#include "windows/TransfersWindowTest.h"
#include "TestSupport/TestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gOpened; // the URLs of the bookmarks opened
SInt32 gNetDisks = 0;
SInt32 gNetDiskSyncs = 0; // of the running transfers, net disks' synchronisations
SInt32 gUnsent = 0;       // net disks whose changes have not all been sent

SInt16 RecordOpen(BookmarkRecord bookmark, Boolean, Boolean, Boolean, void*) {
    String2502 url;
    BookmarkGetURL(bookmark, url);
    gOpened.push_back(url.Str());
    return -1;
}

// A text from the services comes from outside the program.
SInt16 RecordOpenFromOutside(BookmarkRecord bookmark, Boolean, Boolean, Boolean, void*,
                             const FileSpec* file) {
    String2502 url;
    BookmarkGetURL(bookmark, url);
    gOpened.push_back("from outside" + std::string(file != nullptr ? " file " : " ") + url.Str());
    return -1;
}

class TestApplication : public VarnlodeApplication {
public:
    void Quit() override { quitAsked = true; }
    Boolean quitAsked = false;
};

// Answers the next alert with the button of that title and keeps its text.
// With a picture name, the alert's pictures are kept to be looked at.
void Answer(const char* button, std::vector<std::string>* texts, const char* picture = nullptr) {
    AnswerNextWait([=](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        texts->push_back(box->text().toStdString());
        if (picture != nullptr) {
            EXPECT_FALSE(SaveWidgetPictures(box, picture).empty());
        }
        for (QAbstractButton* b : box->buttons())
            if (WithoutMnemonic(b->text()) == QString::fromUtf8(button)) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << button;
    });
}

class VarnlodeApplicationTest : public vltest::TransfersWindowFixture {
protected:
    void SetUp() override {
        TransfersWindowFixture::SetUp();
        gOpened.clear();
        gNetDisks = 0;
        gNetDiskSyncs = 0;
        gUnsent = 0;
        savedOpen_ = OpenBookmarkHook;
        OpenBookmarkHook = RecordOpen;
        savedOpenFromOutside_ = OpenBookmarkFromOutsideHook;
        OpenBookmarkFromOutsideHook = RecordOpenFromOutside;
        SetQuitQuestionSources(
            {[] { return gNetDisks; }, nullptr, [] { return gNetDiskSyncs; }, [] { return gUnsent; }});
        app_ = new TestApplication;
        ASSERT_EQ(app_->InitApplication(), noErr);
        CreateTransfersWindow();
    }
    void TearDown() override {
        for (TransferEntry* e : rows_) {
            RemoveTransferEntryFromWindow(e);
            ReleaseTransferEntry(e);
        }
        app_->Destroy();
        SetQuitQuestionSources({});
        OpenBookmarkHook = savedOpen_;
        OpenBookmarkFromOutsideHook = savedOpenFromOutside_;
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        TransfersWindowFixture::TearDown();
    }
    void StartTransfers(int count) {
        for (int i = 0; i < count; ++i) {
            TransferEntry* e = nullptr;
            ASSERT_EQ(NewTransferEntry(e), noErr);
            SetTransferEntryID(e, SInt16(40 + rows_.size()));
            StartTransferEntry(e, String2502("fDN ftp://h.test/a"), true);
            rows_.push_back(e);
        }
    }
    // The service's reply for its items, as the command line sends it.
    static SInt32 Service(const char* name, const std::vector<std::string>& items) {
        AEAddressDesc self;
        AppleEvent event, reply;
        MyAEInitializeDesc(reply);
        EXPECT_EQ(MakeSelfAddressDesc(self), noErr);
        EXPECT_EQ(MakeServiceEvent(self, name, items, event), noErr);
        AECreateAppleEvent('aevt', 'ansr', &self, kAutoGenerateReturnID, kAnyTransactionID, &reply);
        HandleServiceEvent(&event, &reply, 0);
        SInt32 result = 999;
        GetLongParam(reply, keyDirectObject, result);
        for (AEDesc* d : {&event, &reply, &self})
            MyAEDisposeDesc(*d);
        return result;
    }

    TestApplication* app_ = nullptr;
    std::vector<TransferEntry*> rows_;
    OpenBookmarkProc savedOpen_ = nullptr;
    OpenBookmarkFromOutsideProc savedOpenFromOutside_ = nullptr;
};

TEST_F(VarnlodeApplicationTest, QuitAsksAboutNetDisksThenRunningTransfersAndEachAnswerDoesWhatItSays) {
    struct Case {
        const char* name;
        SInt32 netDisks;
        int running;
        std::vector<const char*> buttons; // the answers, in order
        SInt32 answer;
        bool transfersShown;
        std::vector<std::string> textsBegin; // how each question begins
        SInt32 syncs = 0;                    // of the running ones, net disks' synchronisations
        SInt32 unsent = 0;                   // net disks with changes not sent
    } cases[] = {
        {"nothing to ask", 0, 0, {}, kQuitNow, false, {}},
        {"one net disk, two transfers, both let go",
         1,
         2,
         {"Quit", "Quit"},
         kQuitNow,
         false,
         {"Quit Varnlode while a net disk is in use", "2 transfers are still running"}},
        {"one net disk, then Show Transfers",
         1,
         2,
         {"Quit", "Show Transfers"},
         kQuitCancelled,
         true,
         {"Quit Varnlode while a net disk", "2 transfers"}},
        {"net disks refused", 3, 1, {"Cancel"}, kQuitCancelled, false, {"Quit Varnlode while 3 net disks"}},
        // The question says when leaving now leaves changes here only.
        {"one net disk with changes not sent, refused",
         1,
         1,
         {"Cancel"},
         kQuitCancelled,
         false,
         {"Quit Varnlode while a net disk has changes not sent yet"},
         0,
         1},
        {"two of three net disks with changes not sent, let go",
         3,
         0,
         {"Quit"},
         kQuitNow,
         false,
         {"Quit Varnlode while 2 net disks have changes not sent yet"},
         0,
         2},
        // A net disk's synchronisation is no transfer to ask about again
        // once the net disks were let go; a transfer of the user's is.
        {"one net disk whose synchronisation runs, let go",
         1,
         1,
         {"Quit"},
         kQuitNow,
         false,
         {"Quit Varnlode while a net disk"},
         1},
        {"one net disk whose synchronisation runs beside a transfer",
         1,
         2,
         {"Quit", "Cancel"},
         kQuitCancelled,
         false,
         {"Quit Varnlode while a net disk", "A transfer is still running"},
         1},
        {"one transfer, cancelled", 0, 1, {"Cancel"}, kQuitCancelled, false, {"A transfer is still running"}},
        // A termination signal's quit: nobody may be there to answer.
        {"the system's quit", 1, 2, {}, kQuitNow, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gNetDisks = c.netDisks;
        gNetDiskSyncs = c.syncs;
        gUnsent = c.unsent;
        StartTransfers(c.running);
        ExistingTransfersWindow()->Hide();
        std::vector<std::string> texts;
        for (const char* button : c.buttons)
            Answer(button, &texts,
                   c.unsent == 1                       ? "quit-net-disk-unsent-alert"
                   : c.netDisks == 1 && c.running == 2 ? "quit-question-alert"
                                                       : nullptr);
        if (std::string(c.name) == "the system's quit")
            MarkNextQuitFromSystem();
        EXPECT_EQ(app_->CanQuit(), c.answer);
        ASSERT_EQ(texts.size(), c.textsBegin.size());
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i].rfind(c.textsBegin[i], 0), 0u) << texts[i];
        EXPECT_EQ(bool(IsTransfersWindowVisible()), c.transfersShown);
        for (TransferEntry* e : rows_) {
            RemoveTransferEntryFromWindow(e);
            ReleaseTransferEntry(e);
        }
        rows_.clear();
    }
}

TEST_F(VarnlodeApplicationTest, TheURLServiceOpensTextAsAnFTPURLAndRefusesTextThatIsNone) {
    EXPECT_EQ(Service(kGetURLService, {"files.example.org/pub/"}), noErr);
    ASSERT_EQ(gOpened.size(), 1u);
    EXPECT_EQ(gOpened[0].rfind("from outside ", 0), 0u) << gOpened[0];
    EXPECT_NE(gOpened[0].find("ftp://files.example.org/pub/"), std::string::npos) << gOpened[0];

    gOpened.clear();
    for (const char* none : {"", "not a url at all", "ftp://"})
        EXPECT_EQ(Service(kGetURLService, {none}), -900027) << none;
    EXPECT_EQ(Service("noSuchService", {"ftp://h/"}), eventNotHandledErr);
    EXPECT_TRUE(gOpened.empty());
}

TEST_F(VarnlodeApplicationTest, TheMirrorServicesMarkAndUnmarkAndAFailedMarkIsToldAndStillKeepsTheItemOut) {
    const std::string dir = vltest::MakeTempFolder("vl-app-service");
    ASSERT_FALSE(dir.empty());
    struct Remove {
        std::string dir;
        ~Remove() { vltest::RemoveTree(dir); }
    } remove{dir};
    const std::string file = dir + "/notes.txt", full = dir + "/full.txt";
    vltest::WriteWholeFile(file, "x");
    vltest::WriteWholeFile(full, "x");
    EXPECT_EQ(Service(kMirrorIgnoreService, {file}), noErr);
    EXPECT_GE(lgetxattr(file.c_str(), kMirrorIgnoreAttribute, nullptr, 0), 0);
    EXPECT_EQ(Service(kMirrorIncludeService, {file}), noErr);
    EXPECT_FALSE(HasMirrorIgnoreAttribute(file.c_str()));

    // A file whose room for attributes is full refuses the mark: the user
    // is told which item, and mirrors still leave it alone.
    int made = 0;
    for (size_t size : {4000u, 1000u, 100u, 10u, 1u})
        while (made < 100000 && lsetxattr(full.c_str(), ("user.f" + std::to_string(made)).c_str(),
                                          std::string(size, 'v').data(), size, 0) == 0)
            ++made;
    if (lsetxattr(full.c_str(), kMirrorIgnoreAttribute, "\1", 1, 0) == 0) {
        lremovexattr(full.c_str(), kMirrorIgnoreAttribute);
        GTEST_SKIP() << "this file system sets attributes without a limit";
    }
    std::vector<std::string> texts;
    Answer("OK", &texts, "mirror-ignore-failed-alert");
    EXPECT_NE(Service(kMirrorIgnoreService, {full}), noErr);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("full.txt"), std::string::npos) << texts[0];
    EXPECT_TRUE(HasMirrorIgnoreAttribute(full.c_str()));
    EXPECT_EQ(Service(kMirrorIncludeService, {full}), noErr);
    EXPECT_FALSE(HasMirrorIgnoreAttribute(full.c_str()));
}

TEST_F(VarnlodeApplicationTest, PlaceCommandsOpenTheirCollectionsAndUnknownCommandsAreLeftToOthers) {
    const std::pair<MenuCommand, void (*)(SafeString&)> places[] = {
        {'Bwin', BookmarksPlaceURL},   {'BBwn', BookmarksBarPlaceURL}, {'SSch', ScheduledBookmarksPlaceURL},
        {'Saup', AutoUploadsPlaceURL}, {'Ndik', NetDisksPlaceURL},     {'Bonj', BonjourPlaceURL},
        {'Hist', HistoryPlaceURL}};
    for (const auto& [id, placeURL] : places) {
        SCOPED_TRACE(vltest::FourCharText(id));
        gOpened.clear();
        HICommandExtended command{};
        command.commandID = id;
        EXPECT_TRUE(app_->UpdateCommandStatus(command));
        EXPECT_TRUE(app_->HandleCommand(command, 0, 0));
        String2502 url;
        placeURL(url);
        BookmarkRecord expected = NewBookmarkRecordWithURL(url);
        String2502 expectedURL;
        BookmarkGetURL(expected, expectedURL);
        CFRelease(expected);
        EXPECT_EQ(gOpened, std::vector<std::string>{expectedURL.Str()});
    }
    HICommandExtended command{};
    command.commandID = 'Zzzz';
    EXPECT_FALSE(app_->UpdateCommandStatus(command));
    EXPECT_FALSE(app_->HandleCommand(command, 0, 0));
}

// An owner of application commands installed before the application
// object (a menu module's): it takes 'Othr'.
OSStatus AnswerOther(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended command{};
    GetEventParamHICommand(event, kEventParamDirectObject, command);
    if (command.commandID != 'Othr')
        return eventNotHandledErr;
    SetCommandSourceEnabled(command, true);
    return noErr;
}

// A menu item's status asked of the application: the application's own
// commands, then those of the owners installed before it; an item nobody
// answers does nothing when chosen, and is greyed. The system's commands
// and the reserved ones are left to whoever decides them.
TEST_F(VarnlodeApplicationTest, AnItemNobodyAnswersIsGreyedAfterEveryOwnerWasAsked) {
    app_->Destroy();
    static const EventTypeSpec kStatus = {kEventClassCommand, kEventCommandUpdateStatus};
    EventHandlerRef other = nullptr;
    ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), AnswerOther, 1, &kStatus, nullptr, &other),
              noErr);
    app_ = new TestApplication;
    ASSERT_EQ(app_->InitApplication(), noErr);

    struct Case {
        MenuCommand command;
        Boolean enabledBefore, enabledAfter;
    } cases[] = {
        {'Zzzz', true, false},    // nobody's
        {'Othr', false, true},    // the other owner's
        {'Bwin', false, true},    // the application's own
        {'Igno', false, true},    // an item that only holds a submenu
        {'abcd', true, true},     // the system's
        {0xC45F0001, true, true}, // reserved
    };
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(0, 0, &menu), noErr);
    for (const Case& c : cases) {
        MenuItemIndex item = 0;
        AppendMenuItemTextWithCFString(menu, CFSTR("item"),
                                       c.enabledBefore ? MenuItemAttributes(0)
                                                       : MenuItemAttributes(kMenuItemAttrDisabled),
                                       c.command, &item);
        HICommandExtended command{};
        command.attributes = kHICommandFromMenu;
        command.commandID = c.command;
        command.source.menu.menuRef = menu;
        command.source.menu.menuItemIndex = item;
        EventRef event = nullptr;
        ASSERT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, 0, 0, &event), noErr);
        SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
        SendEventToEventTarget(event, GetApplicationEventTarget());
        ReleaseEvent(event);
        EXPECT_EQ(IsMenuItemEnabled(menu, item), c.enabledAfter) << vltest::FourCharText(c.command);
    }
    ReleaseMenu(menu);
    RemoveEventHandler(other);
}

} // namespace
