/*
 * Drives saving and closing through the real sheets and checks who hears what, in which order. A
 * Document logs each call that reaches it in gLog and passes sheets and destruction on to
 * MyWindow, so comparing the log shows the whole path from question to answer. Answers are queued
 * before the action that opens a sheet, and Settle then lets the resulting events run. Each test
 * destroys the windows that its answers leave open.
 */
#include "toolkit/MyWindow.h"

#include "HIToolbox/Menus.h"
#include "TestSupport/TestSupport.h"
#include "core/MyFileInfo.h"
#include "toolkit/WindowTestBundle.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by Document and Done, so entries from both appear in the order they happened. It is
// cleared before each test and between the cases within one.
std::vector<std::string> gLog;

// The switches choose what the document can do and which sheet refuses to start. By default it
// saves in place and every sheet opens.
class Document : public MyWindow {
public:
    Boolean CanSave() override { return canSave; }
    Boolean CanSaveAs() override { return canSaveAs; }
    OSStatus Save() override {
        gLog.push_back("save");
        return saveResult;
    }
    void GetSaveFileInfo(UInt32& info, SafeString& name, OSType& creator, OSType& type) override {
        // MyWindow keeps this number from here until SaveToFile, so the 42 in a "write 42" entry
        // shows that it came through the sheet unchanged.
        info = 42;
        name.Assign(std::string_view("Notes.txt"));
        creator = 'VLnd';
        type = 'TEXT';
    }
    void SaveToFile(UInt32 info, OSStatus status, const FileSpec& file) override {
        SafeStr<255> name;
        // The file is read only on success. On a cancelled sheet the status is -128 and the entry
        // ends there, without a name.
        if (status == noErr)
            name = HFSUniStrToString(file.name);
        gLog.push_back("write " + std::to_string(info) + " " + std::to_string(status) +
                       (status == noErr ? " " + name.Str() : ""));
    }
    OSStatus RunPutFileSheet(SInt16 volume, UInt32 folder, const SafeString& name, OSType creator,
                             OSType type, OSType code) override {
        // Returns before logging, so a sheet that never started leaves no "put file" entry.
        if (putFileFails)
            return -5000;
        gLog.push_back("put file " + vltest::FourCharText(code));
        return MyWindow::RunPutFileSheet(volume, folder, name, creator, type, code);
    }
    OSStatus RunAskSaveChangesSheet(const SafeString& name, Boolean quitting, OSType code) override {
        if (askFails)
            return -5000;
        return MyWindow::RunAskSaveChangesSheet(name, quitting, code);
    }
    // The entry tells a window that is gone from one that is merely hidden. It follows "done
    // closed", because CloseAfterAnswer calls the asker before it destroys the window.
    void Destroy() override {
        gLog.push_back("destroyed");
        MyWindow::Destroy();
    }
    Boolean canSave = true, canSaveAs = false, putFileFails = false, askFails = false;
    OSStatus saveResult = noErr;
};

// The callback handed to AskToSave. Windows closed through Close do not use it, so their logs have
// no "done" entry.
void Done(Boolean closed, void*) {
    gLog.push_back(closed ? "done closed" : "done kept");
}

// Handling one event may post another, so the queue is worked through several times.
void Settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Null when the sheet has no button box or the box lacks that button.
QPushButton* AskButton(QWidget* sheet, QDialogButtonBox::StandardButton which) {
    auto* box = sheet->findChild<QDialogButtonBox*>();
    return box != nullptr ? box->button(which) : nullptr;
}

// TearDown lets outstanding events finish before the nib goes. An answer still queued means that
// an expected sheet never opened, which fails the test; clearing it keeps it from answering a
// sheet of the next one.
class WindowSaving : public ::testing::Test {
protected:
    void SetUp() override {
        vltest::WindowTestBundle();
        gLog.clear();
        nib = vltest::TestWindowsNib();
        folder = vltest::RealPath(vltest::MakeTempFolder("saving"));
    }
    void TearDown() override {
        Settle();
        DisposeNibReference(nib);
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        vltest::RemoveTree(folder);
    }
    Document* Make() {
        WindowRef w = nullptr;
        EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("Doc"), &w), noErr);
        auto* doc = new Document;
        doc->InitWindow(w, nullptr);
        doc->SetTitle(String255("Notes"));
        doc->Show();
        // Modified is the state in which the closing tests expect the ask sheet.
        doc->SetModified(true);
        return doc;
    }
    // Chooses the file in the put-file sheet, or cancels it.
    void AnswerPutFile(const std::string& name, const char* picture = nullptr) {
        // The name and picture are captured by value because the answer runs later, after this
        // call has returned.
        AnswerNextWait([this, name, picture](QWidget* waiting, WindowRef) {
            if (picture != nullptr)
                SaveWidgetPicture(waiting, picture);
            auto* files = waiting->findChild<QFileDialog*>();
            ASSERT_NE(files, nullptr);
            // An empty name stands for Cancel.
            if (name.empty()) {
                files->reject();
                return;
            }
            files->setDirectory(QString::fromStdString(folder));
            files->selectFile(QString::fromStdString(folder + "/" + name));
            // The name is also typed into the dialog's field, so that accepting it yields this
            // name although no such file exists yet.
            if (auto* typed = files->findChild<QLineEdit*>("fileNameEdit"))
                typed->setText(QString::fromStdString(name));
            // QFileDialog keeps accept protected, so it is called by name through the meta-object.
            QMetaObject::invokeMethod(files, "accept");
        });
    }
    IBNibRef nib = nullptr;
    std::string folder;
};

// Save leads through NavSheetDidEnd to Save and then CloseAfterAnswer, Discard goes straight to
// CloseAfterAnswer, and Cancel goes to KeepAfterAnswer. The asker hears once in each case.
TEST_F(WindowSaving, TheAskSheetsThreeAnswersAndWhatTheAskerHears) {
    struct Case {
        QDialogButtonBox::StandardButton button;
        std::vector<std::string> log;
        Boolean open;
    };
    const Case cases[] = {
        {QDialogButtonBox::Save, {"save", "done closed", "destroyed"}, false},
        {QDialogButtonBox::Discard, {"done closed", "destroyed"}, false},
        {QDialogButtonBox::Cancel, {"done kept"}, true},
    };
    for (const Case& c : cases) {
        gLog.clear();
        Document* doc = Make();
        // Taken beforehand, because two of the three answers destroy the document. Below, the
        // reference is checked for validity before its visibility is asked.
        WindowRef window = doc->GetWindow();
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            if (c.button == QDialogButtonBox::Save)
                SaveWidgetPicture(waiting, "ask-save-sheet");
            ASSERT_NE(AskButton(waiting, c.button), nullptr);
            AskButton(waiting, c.button)->click();
        });
        doc->AskToSave(false, Done, nullptr);
        Settle();
        EXPECT_EQ(gLog, c.log) << c.button;
        EXPECT_EQ(IsValidWindowPtr(window) && IsWindowVisible(window), c.open) << c.button;
        if (c.open)
            doc->Destroy();
    }
}

// With no way to save in place, Save in the ask sheet leads to a put-file sheet with the code
// MWaa, and only its result decides about closing.
TEST_F(WindowSaving, AWindowThatCanOnlySaveAsAsksForAFileAndClosesOnlyWhenOneWasChosen) {
    for (const std::string& chosen : {std::string("kept.txt"), std::string()}) {
        gLog.clear();
        Document* doc = Make();
        doc->canSave = false;
        doc->canSaveAs = true;
        // Answers are used in the order they are queued, so the ask sheet's comes first and the
        // file sheet's second.
        AnswerNextWait(
            [](QWidget* waiting, WindowRef) { AskButton(waiting, QDialogButtonBox::Save)->click(); });
        AnswerPutFile(chosen, chosen.empty() ? nullptr : "put-file-sheet");
        doc->Close();
        Settle();
        if (!chosen.empty()) {
            EXPECT_EQ(gLog, (std::vector<std::string>{"put file MWaa", "write 42 0 kept.txt", "destroyed"}));
        } else {
            // SaveToFile is called even on Cancel and gets the status, so an override has to check
            // it before writing.
            EXPECT_EQ(gLog, (std::vector<std::string>{"put file MWaa", "write 42 -128"}));
            EXPECT_TRUE(doc->IsVisible()) << "cancelled: the window stays";
            doc->Destroy();
        }
    }
}

// The code MWss makes NavSheetDidEnd stop after SaveToFile, without closing. The same document
// serves both rounds, which works only because it stays open.
TEST_F(WindowSaving, SaveAsNeverClosesTheWindowWhateverTheUserDoes) {
    Document* doc = Make();
    HICommandExtended saveAs{};
    saveAs.commandID = kHICommandSaveAs;
    for (const std::string& chosen : {std::string("copy.txt"), std::string()}) {
        gLog.clear();
        AnswerPutFile(chosen);
        EXPECT_TRUE(doc->HandleCommand(saveAs, 0, 0));
        Settle();
        EXPECT_EQ(gLog.front(), "put file MWss");
        EXPECT_EQ(gLog.back(), chosen.empty() ? "write 42 -128" : "write 42 0 copy.txt");
        EXPECT_TRUE(doc->IsVisible());
    }
    doc->Destroy();
}

TEST_F(WindowSaving, AWindowThatDoesNotAskOrCannotSaveClosesOrStaysWithoutASheet) {
    Document* quiet = Make();
    quiet->SetAsksToSave(false);
    EXPECT_FALSE(quiet->AsksToSave());
    // The count of waits begun shows that no sheet appeared. The document is gone after Close, so
    // only the log is examined.
    UInt32 waits = WaitsBegun();
    quiet->Close();
    EXPECT_EQ(WaitsBegun(), waits);
    EXPECT_EQ(gLog, std::vector<std::string>{"destroyed"});

    gLog.clear();
    Document* unsavable = Make();
    unsavable->canSave = false;
    unsavable->Close();
    EXPECT_TRUE(gLog.empty());
    EXPECT_TRUE(unsavable->IsVisible()) << "neither Save nor Save As: the window stays";
    unsavable->Destroy();
}

// Runs through the ways an ask can fail: the save itself, the put-file sheet, the ask sheet, and a
// newer question that displaces it. Each must end in "done kept", since the asker would otherwise
// wait for ever.
TEST_F(WindowSaving, ASaveThatFailsOrASheetThatCannotStartStillAnswersTheAsker) {
    Document* doc = Make();
    doc->saveResult = -34; // disk full
    AnswerNextWait([](QWidget* waiting, WindowRef) { AskButton(waiting, QDialogButtonBox::Save)->click(); });
    doc->AskToSave(false, Done, nullptr);
    Settle();
    EXPECT_EQ(gLog, (std::vector<std::string>{"save", "done kept"}));
    EXPECT_TRUE(doc->IsVisible());

    gLog.clear();
    doc->canSave = false;
    doc->canSaveAs = true;
    doc->putFileFails = true;
    AnswerNextWait([](QWidget* waiting, WindowRef) { AskButton(waiting, QDialogButtonBox::Save)->click(); });
    doc->AskToSave(false, Done, nullptr);
    Settle();
    EXPECT_EQ(gLog, std::vector<std::string>{"done kept"}) << "no put-file sheet: not closed, said so";

    gLog.clear();
    doc->askFails = true;
    // No event has to run here: when the sheet cannot start, AskToSave answers before it returns.
    doc->AskToSave(true, Done, nullptr);
    EXPECT_EQ(gLog, std::vector<std::string>{"done kept"});

    // A second question while one is pending: the first asker hears "kept".
    gLog.clear();
    doc->askFails = false;
    doc->putFileFails = false;
    AnswerNextWait(
        [](QWidget* waiting, WindowRef) { AskButton(waiting, QDialogButtonBox::Cancel)->click(); });
    doc->AskToSave(false, Done, nullptr);
    // This call first tells the earlier asker "kept" and then puts its own question. The second
    // entry comes from Cancel.
    doc->AskToSave(true, Done, nullptr);
    Settle();
    EXPECT_EQ(gLog, (std::vector<std::string>{"done kept", "done kept"}));
    doc->Destroy();
}

TEST_F(WindowSaving, TheKeysCtrlSCtrlShiftSAndCtrlWWithTheAskSheetAnsweredByKeys) {
    MenuRef file = nullptr;
    CreateNewMenu(1, 0, &file);
    MenuItemIndex close = 0, save = 0, saveAs = 0;
    AppendMenuItemTextWithCFString(file, CFSTR("Close"), 0, kHICommandClose, &close);
    SetMenuItemCommandKey(file, close, false, 'W');
    AppendMenuItemTextWithCFString(file, CFSTR("Save"), 0, kHICommandSave, &save);
    SetMenuItemCommandKey(file, save, false, 'S');
    AppendMenuItemTextWithCFString(file, CFSTR("Save As"), 0, kHICommandSaveAs, &saveAs);
    // Save and Save As share the letter S, and only the Shift modifier set next tells them apart.
    SetMenuItemCommandKey(file, saveAs, false, 'S');
    SetMenuItemModifiers(file, saveAs, kMenuShiftModifier);
    InstallMenuKeyEquivalents(file);

    Document* doc = Make();
    // The keys go to an edit field that has the focus, so the test also shows that typing in text
    // does not swallow the shortcuts.
    QWidget* field = ControlWidgetOf(doc->GetControl(ControlID{'edit', 1}));
    doc->SetFocus(ControlID{'edit', 1}, kControlEditTextPart);
    QTest::keyClick(field, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(gLog, std::vector<std::string>{"save"});

    gLog.clear();
    doc->canSaveAs = true;
    AnswerPutFile("");
    QTest::keyClick(field, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    Settle();
    EXPECT_EQ(gLog, (std::vector<std::string>{"put file MWss", "write 42 -128"}));

    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> log;
    };
    // Escape cancels, Alt+D is the mnemonic for discarding, and Return presses the default button,
    // Save.
    const Case cases[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier, {}},
        {"Alt+D", Qt::Key_D, Qt::AltModifier, {"destroyed"}},
        {"Return", Qt::Key_Return, Qt::NoModifier, {"save", "destroyed"}},
    };
    for (const Case& c : cases) {
        gLog.clear();
        // Escape leaves the first document open, so Alt+D is tried on that same one. Alt+D
        // destroys it, and the Return case makes a new one. The pointer is cleared at once so that
        // a destroyed document is never used again.
        Document* asked = doc != nullptr ? doc : Make();
        doc = nullptr;
        QWidget* keys = ControlWidgetOf(asked->GetControl(ControlID{'edit', 1}));
        asked->SetFocus(ControlID{'edit', 1}, kControlEditTextPart);
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            // The desktop activates a sheet as it shows it; the offscreen
            // platform has no window manager to do that.
            QApplication::setActiveWindow(waiting);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus != nullptr && waiting->isAncestorOf(focus)) << c.name;
            QTest::keyClick(focus, c.key, c.modifiers);
            QTest::qWait(250); // a mnemonic clicks its button the way a mouse would, after a moment
        });
        UInt32 waits = WaitsBegun();
        QTest::keyClick(keys, Qt::Key_W, Qt::ControlModifier);
        EXPECT_EQ(WaitsBegun(), waits + 1) << "the ask sheet";
        Settle();
        EXPECT_EQ(gLog, c.log) << c.name;
        if (c.log.empty())
            doc = asked; // kept: the next case asks it again
    }
    // Reached with a document only if the last case kept its window.
    if (doc != nullptr)
        doc->Destroy();
    // The key equivalents refer to the menu, so they are removed before it is released.
    RemoveMenuKeyEquivalents(file);
    ReleaseMenu(file);
}

} // namespace
