/*
 * Drives the navigation dialogs, modal and sheet, as a user would and checks what their callers
 * get back. A modal call does not return until its dialog ends, so each test that makes one first
 * queues a lambda with AnswerNextWait; the lambda works the Qt widgets while the call waits, and
 * the checks follow once the call returns. Sheets return at once, so those tests find the front
 * window or the dialog's widget and act on it directly, and the outcome arrives through an event
 * procedure or the owning window. Paths are built below the fixture's folder, which the dialogs
 * are given as volume_ and dirID_.
 */
#include "toolkit/MyNavigation.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Mnemonics.h"
#include "HIToolbox/Menus.h"
#include "core/ItemReferencesTestFolder.h"
#include "core/MyMemory.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QHeaderView>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <string>

namespace {

// As the dialog's own button does: the typed or selected item is taken.
void Accept(QFileDialog* files) {
    // Goes through the meta-object because QFileDialog::accept is protected. The call is direct on
    // the same thread, so when it returns the dialog has either taken the item or refused it.
    QMetaObject::invokeMethod(files, "accept");
}

// The file dialog is looked for among the descendants of the waiting window, not as that window
// itself. The result is null when there is no window or it holds no file dialog, as with a message
// box.
QFileDialog* FileDialogIn(QWidget* waiting) {
    return waiting == nullptr ? nullptr : waiting->findChild<QFileDialog*>();
}

// The name is UTF-16 with a separate length, so the length bounds the conversion and no terminator
// is relied on.
std::string Name(const FileSpec& spec) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(spec.name.unicode), spec.name.length)
        .toStdString();
}

// Gives each test the folder with an "inner" subfolder to choose, and fails a test whose queued
// answer was not used.
class NavigationTest : public FileSpecFolderTest {
protected:
    NavigationTest() : FileSpecFolderTest("nav") {}
    void SetUp() override {
        // A fatal failure in the base only returns from the base's SetUp; this wrapper stops here
        // too, before dir_ is used.
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        UseTestAppearance();
        QDir().mkpath(QString::fromStdString(dir_ + "/inner"));
    }
    void TearDown() override {
        // An answer still queued means an expected dialog never opened. The queue is then emptied
        // so that the leftover cannot answer a dialog of the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
};

TEST_F(NavigationTest, ADialogOpensInItsStartFolderAndAnswersTheChoice) {
    std::string seenDirectory;
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        QFileDialog* files = FileDialogIn(waiting);
        ASSERT_NE(files, nullptr);
        // Read before selectFile, because selecting an absolute path moves the dialog to that
        // path's folder and would hide a wrong start folder.
        seenDirectory = files->directory().absolutePath().toStdString();
        // Titled with what it does, not the program's name.
        EXPECT_EQ(waiting->window()->windowTitle().remove("[*]").toStdString(), "Choose a Folder");
        SaveWidgetPicture(waiting, "file-dialog-choose-folder");
        files->selectFile(QString::fromStdString(dir_ + "/inner"));
        Accept(files);
    });
    FileSpec chosen;
    ClearFileSpec(chosen);
    ASSERT_EQ(ChooseFolder(volume_, dirID_, chosen), noErr);
    EXPECT_EQ(seenDirectory, QDir(QString::fromStdString(dir_)).absolutePath().toStdString());
    EXPECT_EQ(chosen.parent, dirID_);
    EXPECT_EQ(Name(chosen), "inner");

    // Cancelled: not 0, and the FileSpec is left alone. Qt's own chooser
    // has room for every column of its list.
    AnswerNextWait([](QWidget* waiting, WindowRef) {
        QFileDialog* files = FileDialogIn(waiting);
        auto* list = files->findChild<QTreeView*>();
        ASSERT_NE(list, nullptr);
        // Pending layout events are handled first, so that the widths below are those of the list
        // as shown.
        QApplication::processEvents();
        // The header's length is the sum of its column widths; within the viewport's width, no
        // column needs scrolling sideways.
        EXPECT_LE(list->header()->length(), list->viewport()->width());
        for (int column = 1; column < list->header()->count(); ++column)
            EXPECT_GE(list->header()->sectionSize(column), list->header()->sectionSizeHint(column)) << column;
        files->reject();
    });
    // chosen still holds "inner" from the first call, so a cancel that cleared or rewrote it would
    // show as a difference.
    FileSpec untouched = chosen;
    EXPECT_NE(ChooseFolder(kNoNavStartVolume, 0, chosen), noErr);
    EXPECT_TRUE(FileSpecsEqual(chosen, untouched));
}

TEST_F(NavigationTest, PutFileAnswersTheFolderAndTheTypedNameMadeSafe) {
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        QFileDialog* files = FileDialogIn(waiting);
        EXPECT_EQ(waiting->window()->windowTitle().remove("[*]").toStdString(), "Save As");
        SaveWidgetPicture(waiting, "file-dialog-save");
        // A colon is legal in a name here but not in a FileSpec's, so "a:b.txt" must come back as
        // "a-b.txt". Nothing in this test creates the file: a save may name an item that does not
        // exist yet.
        files->selectFile(QString::fromStdString(dir_ + "/a:b.txt"));
        Accept(files);
    });
    FileSpec spec;
    ASSERT_EQ(PutFile(volume_, dirID_, String255("proposed.txt"), 'VLnd', 'TEXT', spec), noErr);
    EXPECT_EQ(spec.parent, dirID_);
    EXPECT_EQ(Name(spec), "a-b.txt");
}

// A name typed into the item chooser that names nothing is refused with a
// warning and the dialog stays; it did end with no item (and no word) before.
TEST_F(NavigationTest, ChoosingAnItemRefusesATypedNameOfNothing) {
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(QString::fromStdString(dir_ + "/present.txt")).open(QIODevice::WriteOnly);
    QString warned;
    bool stayed = false;
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        QFileDialog* files = FileDialogIn(waiting);
        ASSERT_NE(files, nullptr);
        // The warning is a modal message box: read and closed as it shows.
        QTimer::singleShot(0, [&] {
            // Queued before Accept because the warning runs its own event loop inside that call:
            // the timer fires there and closes the box. Without it Accept would not return.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                    warned = box->text();
                    box->close();
                }
        });
        files->selectFile(QString::fromStdString(dir_ + "/missing.txt"));
        Accept(files);
        // An accepted dialog would be hidden by now, so still being visible proves the refusal.
        // The second choice, of a file that exists, is what lets ChooseObject return.
        stayed = files->isVisible();
        files->selectFile(QString::fromStdString(dir_ + "/present.txt"));
        Accept(files);
    });
    FileSpec spec;
    ASSERT_EQ(ChooseObject(volume_, dirID_, spec), noErr);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(warned.contains("missing.txt")) << warned.toStdString();
    EXPECT_EQ(spec.parent, dirID_);
    EXPECT_EQ(Name(spec), "present.txt");
}

TEST_F(NavigationTest, TypeListsRestrictTheFilesOffered) {
    NavTypeListHandle types = nullptr;
    ASSERT_EQ(NewNavTypeList(types), noErr);
    for (OSType t : {'TEXT', 'PDF ', 'JPEG'})
        ASSERT_EQ(NavTypeListAddType(types, t), noErr);
    EXPECT_EQ((*types)->osTypeCount, 3);
    // The list has an 8-byte header (a 4-byte signature, two 2-byte fields) followed by 4 bytes
    // for each type: 8 + 3 * 4 = 20. The handle must therefore grow with each type added.
    EXPECT_EQ(MyGetHandleSize(reinterpret_cast<Handle>(types)), 20);
    QStringList filters;
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        // Copied out while the dialog exists, since it is only compared after the call has
        // returned.
        filters = FileDialogIn(waiting)->mimeTypeFilters();
        FileDialogIn(waiting)->reject();
    });
    FileSpec spec;
    EXPECT_EQ(ChooseFile(kNoNavStartVolume, 0, types, spec), userCanceledErr);
    EXPECT_TRUE(filters.contains("text/plain"));
    EXPECT_TRUE(filters.contains("application/pdf"));
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        filters = FileDialogIn(waiting)->mimeTypeFilters();
        FileDialogIn(waiting)->reject();
    });
    ChooseFile(kNoNavStartVolume, 0, nullptr, spec);
    EXPECT_TRUE(filters.isEmpty()) << "every file";
    DisposeNavTypeList(types);
    EXPECT_EQ(types, nullptr);
}

TEST_F(NavigationTest, ReviewChangesAsksWithTheCountAndMapsTheButtons) {
    struct Case {
        const char* button;
        NavUserAction action;
    } cases[] = {{"Review Changes\xE2\x80\xA6", kNavUserActionReviewDocuments},
                 {"Discard Changes", kNavUserActionDiscardDocuments},
                 {"Cancel", kNavUserActionCancel}};
    for (const Case& c : cases) {
        std::string text;
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            // Here the waiting widget is the message box itself, not a window around it.
            auto* box = qobject_cast<QMessageBox*>(waiting);
            text = box->text().toStdString();
            // Button texts may carry mnemonic markers, so these are stripped before comparing; the
            // expected label is UTF-8 because of its ellipsis character.
            for (QAbstractButton* b : box->buttons())
                if (WithoutMnemonic(b->text()) == QString::fromUtf8(c.button))
                    b->click();
        });
        // None of the cases expects 99, so a call that left action unset would fail the check
        // below.
        NavUserAction action = 99;
        EXPECT_EQ(AskReviewChanges(3, action), noErr);
        EXPECT_EQ(action, c.action);
        // rfind from position 0 is a test for a prefix: the count 3 must have replaced ^1 in the
        // alert's text.
        EXPECT_EQ(text.rfind("You have 3 documents", 0), 0u);
    }
}

// Holds the last action reported to RecordAction, which passes over every other message. It is set
// back to none before each dialog runs, so one case cannot pass on the previous one's answer.
NavUserAction gAskAction = kNavUserActionNone;
void RecordAction(NavEventCallbackMessage message, NavCBRecPtr params, void*) {
    if (message == kNavCBUserAction)
        gAskAction = params->userAction;
}

TEST_F(NavigationTest, AskingToSaveIsAMessageBoxAnsweredByReturnEscapeAndMnemonics) {
    Rect bounds{100, 100, 400, 600};
    WindowRef parent = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &parent),
              noErr);
    ShowWindow(parent);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        NavUserAction action;
    } cases[] = {{Qt::Key_Return, Qt::NoModifier, kNavUserActionSaveChanges},
                 {Qt::Key_Escape, Qt::NoModifier, kNavUserActionCancel},
                 {Qt::Key_D, Qt::AltModifier, kNavUserActionDontSaveChanges},
                 {Qt::Key_S, Qt::AltModifier, kNavUserActionSaveChanges}};
    for (const Case& c : cases) {
        NavDialogCreationOptions options;
        NavGetDefaultDialogCreationOptions(&options);
        options.saveFileName = CFSTR("Notes");
        // With window modality NavDialogRun returns while the box is still open, which is what
        // lets the test send keys to it afterwards.
        options.modality = kWindowModalityWindowModal;
        options.parentWindow = parent;
        NavDialogRef dialog = nullptr;
        ASSERT_EQ(NavCreateAskSaveChangesDialog(&options, kNavSaveChangesClosingDocument, RecordAction,
                                                nullptr, &dialog),
                  noErr);
        gAskAction = kNavUserActionNone;
        ASSERT_EQ(NavDialogRun(dialog), noErr);
        auto* box = qobject_cast<QMessageBox*>(NavDialogWidget(dialog));
        ASSERT_NE(box, nullptr) << "a message box, as the alerts are";
        QApplication::setActiveWindow(WindowWidgetOf(NavDialogGetWindow(dialog)));
        // Keys go to the widget with the focus, as real typing would, or to the box when none has
        // it.
        QWidget* focus = box->focusWidget() != nullptr ? box->focusWidget() : box;
        QTest::keyClick(focus, c.key, c.modifiers);
        // Waits at most 50 * 10 ms = half a second, and stops as soon as an action is recorded.
        for (int i = 0; i < 50 && gAskAction == kNavUserActionNone; ++i)
            QTest::qWait(10); // a mnemonic clicks after the button's flash
        EXPECT_EQ(gAskAction, c.action) << QKeySequence(c.key | c.modifiers).toString().toStdString();
        NavDialogDispose(dialog);
    }
    DisposeWindow(parent);
}

// Records how a sheet ended and counts the close commands that reach the window. lastStatus starts
// at 1, so noErr can only come from a report.
class NavOwner : public MyWindow {
public:
    void NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file) override {
        lastCode = code;
        lastStatus = status;
        lastFile = file;
    }
    Boolean HandleCommand(HICommandExtended& command, UInt32, UInt32) override {
        if (command.commandID == 'clos')
            closes++;
        return command.commandID == 'clos';
    }
    OSType lastCode = 0;
    OSStatus lastStatus = 1;
    FileSpec lastFile{};
    int closes = 0;
};

TEST_F(NavigationTest, NavigationSheetsReportToTheirWindowAndKeepCloseFromIt) {
    Rect bounds{100, 100, 500, 700};
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &window),
              noErr);
    auto* owner = new NavOwner;
    owner->InitWindow(window, nullptr);
    owner->Show();
    MenuRef file = nullptr;
    CreateNewMenu(1, 0, &file);
    MenuItemIndex close = 0;
    AppendMenuItemTextWithCFString(file, CFSTR("Close"), 0, 'clos', &close);
    // Gives Close the Ctrl+W shortcut once installed, so the key press below would reach the
    // window as 'clos' if the sheet did not hold it back.
    SetMenuItemCommandKey(file, close, false, 'W');
    InstallMenuKeyEquivalents(file);

    UInt32 waits = WaitsBegun();
    ASSERT_EQ(owner->RunChooseFolderSheet(kNoNavStartVolume, 0, 'chfo'), noErr);
    // Opening a sheet counts as one wait even though the call returns with the sheet still up.
    EXPECT_EQ(WaitsBegun(), waits + 1);
    EXPECT_TRUE(owner->HasSheet());
    WindowRef sheet = FrontWindow();
    SaveWindowPicture(sheet, "file-dialog-sheet");
    QTest::keyClick(WindowWidgetOf(sheet), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(owner->closes, 0) << "Ctrl+W under a navigation sheet closes nothing";
    EXPECT_TRUE(IsValidWindowPtr(sheet));
    // and its menu item is greyed while the sheet has the focus.
    EventRef update = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, 0, 0, &update);
    HICommandExtended command{};
    command.attributes = kHICommandFromMenu;
    command.commandID = 'clos';
    command.source.menu.menuRef = file;
    command.source.menu.menuItemIndex = close;
    SetEventParamHICommand(update, kEventParamDirectObject, command);
    // Sent to the focused target, which is inside the sheet, so the sheet's side answers for the
    // item and not the owner.
    EXPECT_EQ(SendEventToEventTarget(update, GetUserFocusEventTarget()), noErr);
    EXPECT_FALSE(IsMenuItemEnabled(file, close));
    ReleaseEvent(update);
    FileDialogIn(WindowWidgetOf(sheet))->reject();
    EXPECT_EQ(owner->lastCode, UInt32('chfo'));
    EXPECT_EQ(owner->lastStatus, userCanceledErr);
    // A cancelled sheet reports a cleared FileSpec, unlike the modal calls, which leave the
    // caller's untouched.
    EXPECT_TRUE(IsFileSpecClear(owner->lastFile));
    EXPECT_FALSE(owner->HasSheet());

    ASSERT_EQ(owner->RunAskSaveChangesSheet(String255("Notes"), false, 'asks'), noErr);
    WindowRef ask = FrontWindow();
    SaveWindowPicture(ask, "file-dialog-ask-save");
    auto* buttons = WindowWidgetOf(ask)->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    // Found by its role, not its text. The owner hears of this choice as status 7, distinct from
    // both noErr and userCanceledErr.
    buttons->button(QDialogButtonBox::Discard)->click();
    EXPECT_EQ(owner->lastCode, UInt32('asks'));
    EXPECT_EQ(owner->lastStatus, 7);

    // A start folder is where the sheet opens.
    ASSERT_EQ(owner->RunPutFileSheet(volume_, dirID_, String255("x.txt"), 'VLnd', 'TEXT', 'save'), noErr);
    QFileDialog* files = FileDialogIn(WindowWidgetOf(FrontWindow()));
    EXPECT_EQ(files->directory().absolutePath(), QDir(QString::fromStdString(dir_)).absolutePath());
    files->selectFile(QString::fromStdString(dir_ + "/x.txt"));
    Accept(files);
    EXPECT_EQ(owner->lastStatus, noErr);
    EXPECT_EQ(owner->lastFile.parent, dirID_);
    EXPECT_EQ(Name(owner->lastFile), "x.txt");

    // The shortcuts were installed from this menu, so they are removed while the reference to it
    // is still held.
    RemoveMenuKeyEquivalents(file);
    ReleaseMenu(file);
    owner->Destroy();
}

} // namespace
