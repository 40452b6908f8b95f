/*
 * Drives the application object with Apple Events and Carbon events that the test program sends to
 * itself. Documents and the application are replaced by classes that write to gLog, so a test can
 * compare which questions and operations ran, and in what order. Answers come back as separate
 * events, which RecordAnswer files by return id and ReplyOf waits for. The fixture starts and
 * stops the suspended events and the application module around each test.
 */
#include "app/MyApplication.h"

#include "CarbonCore/AlertSound.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Mnemonics.h"
#include "HIToolbox/Nibs.h"
#include "core/MyAEHelpers.h"
#include "core/MyProcesses.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyWindow.h"
#include "TestSupport/TestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gLog;
// The direct objects of the replies that came back as 'ansr' events, by
// the return id of the event they answer.
std::map<SInt16, SInt32> gReplies;

OSErr RecordAnswer(const AppleEvent* answer, AppleEvent*, SRefCon) {
    // The direct object, else the handler's status, else 0.
    SInt32 value = 0;
    if (GetLongParam(*answer, keyDirectObject, value) != noErr)
        GetLongParam(*answer, keyErrorNumber, value);
    // The return id pairs an answer with its request, so several events can be open at once, as
    // the three kept ones in the first test are.
    gReplies[GetEventReturnID(*answer)] = value;
    return noErr;
}

// The tests create their windows from this text by the names Doc and Sheet.
const char* kNib = R"(<nib>
  <window name="Doc" class="document" title="Doc" frame="50 50 400 200" attributes="close resize"/>
  <window name="Sheet" class="sheet" frame="0 0 240 80"/>
</nib>)";

// A document window whose save question is answered by the test: at once
// from the answers queued, or later when none is queued.
class TestDocument : public MyWindow {
public:
    Boolean IsModified() override { return modified; }
    void AskToSave(Boolean quitting, AskToSaveDoneProc done, void* data) override {
        gLog.push_back("ask " + label + (quitting ? " quitting" : ""));
        // With no answer queued the question stays open: the callback and its data are stored
        // until AnswerNow uses them.
        if (answers.empty()) {
            later = done;
            laterData = data;
            return;
        }
        // The answer is taken and the modified flag cleared before done runs, because done looks
        // at once for the next modified window and would otherwise find this one again.
        const Boolean closed = answers.front();
        answers.pop_front();
        if (closed)
            modified = false;
        done(closed, data);
    }
    // Needs an earlier AskToSave that found no queued answer; until then there is no callback to
    // call.
    void AnswerNow(Boolean closed) {
        if (closed)
            modified = false;
        later(closed, laterData);
    }
    Boolean modified = false;
    std::string label;
    std::deque<Boolean> answers;
    AskToSaveDoneProc later = nullptr;
    void* laterData = nullptr;
};

// The two open operations return different numbers, 11 and 22, so a reply shows which of them
// produced it. The document handler also logs the mark that Send put into the event.
class TestApplication : public MyApplication {
public:
    OSStatus OpenApplication(const AppleEvent&, AppleEvent&) override {
        gLog.push_back("oapp");
        return 11;
    }
    OSStatus OpenDocuments(const AppleEvent& event, AppleEvent&) override {
        String255 which;
        GetTextParam(event, 'Mark', which);
        gLog.push_back("odoc " + which.Str());
        return 22;
    }
    // Does not call the base method, so the event loop is not ended and one test can send several
    // quits in a row.
    void Quit() override {
        gLog.push_back("quit");
        quitAsked = true;
    }
    Boolean AttentionPending() const { return attentionPending; }
    Boolean quitAsked = false;
};

class MyApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        gLog.clear();
        gReplies.clear();
        SInt32 code = 0;
        // Suspended events are started before the application module that keeps its records with
        // them, and TearDown stops the two in the opposite order.
        ASSERT_EQ(StartSuspendedEvents(code), noErr);
        ASSERT_EQ(MyApplicationStartup(code), noErr);
        EXPECT_EQ(code, kApplicationObjectModuleCode);
        AEInstallEventHandler(kCoreEventClass, kAEAnswer, RecordAnswer, nullptr, false);
        ASSERT_EQ(CreateNibReferenceFromText(kNib, strlen(kNib), &nib_), noErr);
    }
    void TearDown() override {
        // The documents go first, so the application's own Destroy does not have to close them.
        for (TestDocument* d : documents_)
            d->Destroy();
        if (app_ != nullptr)
            app_->Destroy();
        EXPECT_EQ(GetApplicationObject(), nullptr);
        DisposeNibReference(nib_);
        MyApplicationShutdown();
        StopSuspendedEvents();
        AERemoveEventHandler(kCoreEventClass, kAEAnswer, RecordAnswer, false);
        // Answers still pending here fail the test, and clearing them keeps them out of the next
        // one.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }

    TestApplication* MakeApplication() {
        app_ = new TestApplication;
        EXPECT_EQ(app_->InitApplication(), noErr);
        EXPECT_EQ(GetApplicationObject(), app_);
        return app_;
    }

    // The new window is shown at once and so lands in front of the earlier ones. The fixture keeps
    // the pointer and destroys the document in TearDown.
    TestDocument* MakeDocument(const std::string& label, Boolean modified) {
        WindowRef w = nullptr;
        EXPECT_EQ(CreateWindowFromNib(nib_, CFSTR("Doc"), &w), noErr);
        auto* d = new TestDocument;
        d->InitWindow(w, nullptr);
        d->label = label;
        d->modified = modified;
        d->Show();
        documents_.push_back(d);
        return d;
    }

    // Sends the core event to the program itself; its answer arrives as an
    // 'ansr' event. Its return id.
    static SInt16 Send(AEEventID id, const char* mark = nullptr) {
        AEAddressDesc self;
        MakeSelfAddressDesc(self);
        AppleEvent event, reply;
        AECreateAppleEvent(kCoreEventClass, id, &self, kAutoGenerateReturnID, 0, &event);
        if (mark != nullptr)
            PutTextParam(event, 'Mark', String255(mark));
        // Read now, because the event is disposed of before the function returns.
        const SInt16 returnID = GetEventReturnID(event);
        MyAEInitializeDesc(reply);
        // With kAEQueueReply the call does not wait for an answer. The handler may already have
        // run when Send returns, but the reply arrives only once the event loop turns.
        AESend(&event, &reply, kAEQueueReply, kAENormalPriority, kNoTimeOut, nullptr, nullptr);
        MyAEDisposeDesc(reply);
        MyAEDisposeDesc(event);
        MyAEDisposeDesc(self);
        return returnID;
    }

    static SInt32 ReplyOf(SInt16 id) {
        // Turns the loop up to 50 times for 0.01 seconds, about half a second in all. The result
        // 999 stands for no answer, a value that no handler here returns.
        for (int i = 0; i < 50 && gReplies.count(id) == 0; ++i)
            RunCurrentEventLoop(0.01);
        return gReplies.count(id) ? gReplies[id] : 999;
    }

    TestApplication* app_ = nullptr;
    std::vector<TestDocument*> documents_;
    IBNibRef nib_ = nullptr;
};

TEST_F(MyApplicationTest, EventsBeforeTheObjectAreKeptAndReplayedInOrderAndQuitIsRefused) {
    // The first document is sent before the open-application event on purpose, to show that the
    // replay puts open-application in front.
    const SInt16 firstDocument = Send('odoc', "A");
    const SInt16 open = Send('oapp');
    const SInt16 secondDocument = Send('odoc', "B");
    // Only the open events are kept; quit and reopen are answered at once even without an object.
    EXPECT_EQ(ReplyOf(Send('quit')), -128);
    EXPECT_EQ(ReplyOf(Send('rapp')), 0);
    EXPECT_TRUE(gLog.empty()) << "nothing handled before the object exists";

    TestApplication* app = MakeApplication();
    // A quit asked for before the loop makes Run return once it replayed.
    app->MyApplication::Quit();
    // The quit request above names the base class, so it passes by the logging override. It really
    // ends the loop, and the log gets no "quit" entry.
    app->Run();
    EXPECT_EQ(gLog, (std::vector<std::string>{"oapp", "odoc A", "odoc B"}));
    // The statuses reach the senders of the kept events, although these were sent before there was
    // an object to handle them.
    EXPECT_EQ(ReplyOf(open), 11);
    EXPECT_EQ(ReplyOf(firstDocument), 22);
    EXPECT_EQ(ReplyOf(secondDocument), 22);

    // Once it exists, the events reach it at once.
    gLog.clear();
    EXPECT_EQ(ReplyOf(Send('odoc', "C")), 22) << "the handler's status is the answer";
    EXPECT_EQ(gLog, (std::vector<std::string>{"odoc C"}));
}

// What a quit asks, for the windows the case opens.
TEST_F(MyApplicationTest, QuitAsksTheModifiedWindowsOneAfterAnother) {
    // Each row is one quit from start to end. In "three, the second cancelled", w0 answers true
    // and w1 answers false, so w2 is never asked, the reply is -128 and no quit is logged. A row
    // with just one modified window has no review button, because the alert appears only from two
    // upwards.
    struct Case {
        const char* name;
        std::vector<Boolean> modified;            // front to back
        const char* reviewButton;                 // the "Review Changes" alert, or nil
        std::vector<std::deque<Boolean>> answers; // per window: closed (saved or discarded) or kept
        SInt32 reply;
        std::vector<std::string> log;
    } cases[] = {
        {"nothing to save", {false, false}, nullptr, {}, 0, {"quit"}},
        {"one window, saved", {false, true}, nullptr, {{}, {true}}, 0, {"ask w1 quitting", "quit"}},
        {"one window, cancelled", {true}, nullptr, {{false}}, -128, {"ask w0 quitting"}},
        {"three, reviewed and all saved",
         {true, true, true},
         "Review Changes\xE2\x80\xA6",
         {{true}, {true}, {true}},
         0,
         {"ask w0 quitting", "ask w1 quitting", "ask w2 quitting", "quit"}},
        {"three, the second cancelled",
         {true, true, true},
         "Review Changes\xE2\x80\xA6",
         {{true}, {false}, {true}},
         -128,
         {"ask w0 quitting", "ask w1 quitting"}},
        {"three, discarded", {true, true, true}, "Discard Changes", {}, 0, {"quit"}},
        {"three, cancelled", {true, true, true}, "Cancel", {}, -128, {}},
    };
    TestApplication* app = MakeApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gLog.clear();
        // One application object serves all the rows, so its flag is reset along with the log.
        app->quitAsked = false;
        // Windows are made back to front, so w0 ends in front.
        for (size_t i = c.modified.size(); i-- > 0;) {
            TestDocument* d = MakeDocument("w" + std::to_string(i), c.modified[i]);
            // Rows in which no window is asked list no answers at all, so the index is checked
            // first.
            if (i < c.answers.size())
                d->answers = c.answers[i];
        }
        // Declared outside the lambda because the lambda fills it later, while the quit waits in
        // the alert. The answer has to be set up before the event is sent, since the alert holds
        // up the sender.
        std::string alertText;
        if (c.reviewButton != nullptr)
            AnswerNextWait([&](QWidget* waiting, WindowRef) {
                auto* box = qobject_cast<QMessageBox*>(waiting);
                ASSERT_NE(box, nullptr);
                alertText = box->text().toStdString();
                // The labels are compared without their mnemonic marks, so the table can hold the
                // plain text.
                for (QAbstractButton* b : box->buttons())
                    if (WithoutMnemonic(b->text()) == QString::fromUtf8(c.reviewButton))
                        b->click();
            });
        EXPECT_EQ(ReplyOf(Send('quit')), c.reply);
        EXPECT_EQ(gLog, c.log);
        EXPECT_EQ(app->quitAsked, c.reply == 0);
        if (c.reviewButton != nullptr) {
            // Checks that the text begins with these words; the rest of the alert is left open.
            EXPECT_EQ(alertText.rfind("You have 3 documents", 0), 0u) << alertText;
        }
        // The windows of one row must not be there when the next row counts. The list is cleared
        // so that TearDown does not destroy them a second time.
        for (TestDocument* d : documents_)
            d->Destroy();
        documents_.clear();
    }
}

TEST_F(MyApplicationTest, AQuitWaitsForALateAnswerAndNoQuitWhileASheetIsOpen) {
    TestApplication* app = MakeApplication();
    TestDocument* document = MakeDocument("late", true);
    const SInt16 quit = Send('quit');
    EXPECT_EQ(gLog, (std::vector<std::string>{"ask late quitting"}));
    // ReplyOf runs the loop for its full time here, so 999 shows that the event is still suspended
    // and not merely slow.
    EXPECT_EQ(ReplyOf(quit), 999) << "no answer while the window asks";
    // The late answer finds no other modified window, so FinishQuitReview completes the kept event
    // and then quits.
    document->AnswerNow(true);
    EXPECT_EQ(ReplyOf(quit), 0);
    EXPECT_TRUE(app->quitAsked);

    // A window showing a sheet comes to the front, the alert sounds, and
    // the quit is refused.
    app->quitAsked = false;
    // The parent is made first and ends up behind the window named front, so finding it in front
    // later proves that the refused quit selected it.
    TestDocument* parent = MakeDocument("parent", false);
    MakeDocument("front", false);
    WindowRef sheetWindow = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib_, CFSTR("Sheet"), &sheetWindow), noErr);
    auto* sheet = new MyWindow;
    sheet->InitWindow(sheetWindow, nullptr);
    ASSERT_EQ(sheet->ShowSheet(parent, 'test'), noErr);
    // The counter is compared with its earlier value, so sounds played before this point do not
    // matter.
    const UInt32 sounds = AlertSoundPlayCount();
    EXPECT_EQ(ReplyOf(Send('quit')), -128);
    EXPECT_EQ(AlertSoundPlayCount(), sounds + 1);
    EXPECT_FALSE(app->quitAsked);
    MyWindow* front = nullptr;
    ASSERT_TRUE(GetFrontMyWindow(front));
    EXPECT_EQ(front, parent);
    // The sheet is not in the fixture's list, so the test takes it down itself before its parent
    // is destroyed.
    sheet->Dismiss();
}

TEST_F(MyApplicationTest, CommandsCountsAndTheModalRequests) {
    TestApplication* app = MakeApplication();
    MakeDocument("a", false);
    // Still a document of the fixture, but hidden, so the count below must be 1 and not 2.
    MakeDocument("b", false)->Hide();
    long count = -1;
    EXPECT_EQ(app->CountAEElements('cwin', count), noErr);
    EXPECT_EQ(count, 1) << "visible windows only";
    EXPECT_EQ(app->CountAEElements('docu', count), -10010);
    AEDesc value;
    MyAEInitializeDesc(value);
    EXPECT_EQ(app->GetAEProperty('pnam', value), -1728);
    EXPECT_EQ(app->SetAEProperty('pnam', value), -1728);
    EXPECT_FALSE(app->GetStateFlag());

    HICommandExtended command{};
    // The disabled commands must return true as well, since the answer says that the status was
    // decided. Only the unknown command below gives false.
    for (MenuCommand id : {'past', 'clos', 'copy', 'cut ', 'sall', 'tcfg', 'undo', 'clea', 'quit'}) {
        command.commandID = id;
        EXPECT_TRUE(UpdateApplicationCommandStatus(command)) << vltest::FourCharText(id);
    }
    command.commandID = 'Zzzz';
    EXPECT_FALSE(UpdateApplicationCommandStatus(command));

    // The menu's Quit takes the road of a quit from outside.
    command.commandID = 'quit';
    EXPECT_TRUE(app->HandleCommand(command, 0, 0));
    // No document is modified, so the log holds the quit itself and no question before it.
    EXPECT_EQ(gLog, (std::vector<std::string>{"quit"}));

    // A cooperative thread's modal request runs on the main fiber here.
    WindowRef w = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib_, CFSTR("Doc"), &w), noErr);
    auto* dialog = new MyWindow;
    dialog->InitWindow(w, nullptr);
    // Set up before the request is sent, because the modal loop blocks until something ends it.
    AnswerNextWait([&](QWidget*, WindowRef) { dialog->EndModal(); });
    EventRef request = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassMyWindow, kEventMyWindowRunModal, 0, 0, &request), noErr);
    SetEventParamPtr(request, kEventParamDirectObject, dialog);
    // The send returns only after the modal loop has ended, so the dialog can be destroyed
    // afterwards.
    EXPECT_EQ(SendEventToEventTarget(request, GetApplicationEventTarget()), noErr);
    ReleaseEvent(request);
    dialog->Destroy();
}

TEST_F(MyApplicationTest, AttentionIsAskedOnceAndWithdrawnWhenActivated) {
    TestApplication* app = MakeApplication();
    MakeDocument("a", false);
    app->WantUsersAttention(true);
    app->WantUsersAttention(true);
    // In front (as the offscreen program may count) nothing is asked.
    EXPECT_EQ(app->AttentionPending(), !IsFrontProcess());
    // The activation is sent as an event, so the test also covers the event types added by
    // InitApplication and the branch in HandleEvent.
    EventRef activated = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassApplication, kEventAppActivated, 0, 0, &activated), noErr);
    EXPECT_EQ(SendEventToEventTarget(activated, GetApplicationEventTarget()), noErr);
    ReleaseEvent(activated);
    EXPECT_FALSE(app->AttentionPending());
    // Looks at the toolkit's own state too, not just at the flag in the object.
    EXPECT_FALSE(WantsUserAttention());
}

} // namespace
