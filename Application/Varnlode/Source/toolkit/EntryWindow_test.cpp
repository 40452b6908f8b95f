/*
 * Drives the entry sheets and dialogs with simulated keys and clicks and checks what the caller
 * receives. The fixture supplies the nibs and parent windows. Parent records each answer at the
 * moment its sheet closes, since the text cannot be read later. Sheet tests open the sheet, act,
 * settle the posted events and then look at the recorded answers. Dialog tests must queue their
 * actions beforehand, because the run call does not return until the dialog is dismissed.
 */
#include "toolkit/EntryWindow.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "toolkit/MyEditText.h"
#include "toolkit/WindowTestBundle.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Copies a nib from the source tree's Resources folder into the test bundle unless it is already
// there, so repeated fixtures do not fail on an existing target. VARNLODE_SOURCE_DIR must be set
// in the environment.
void CopyNib(const char* name) {
    std::string target = vltest::WindowTestBundle() + "/" + name;
    if (!std::filesystem::exists(target))
        std::filesystem::copy_file(std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/" + name,
                                   target);
}

// A parent that reads each answer where the sheet machinery gives it.
struct Answer {
    OSType code;
    Boolean accepted;
    std::string text;
};
// Stores one Answer for each closed sheet, so a test can check both the content and that exactly
// one answer came.
class Parent : public MyWindow {
public:
    Boolean ChildSheetClosed(MyWindow* sheet, OSType code) override {
        SafeStr<2502> text;
        Boolean accepted = GetEntrySheetText(sheet, text);
        // Str() takes a copy, so the answer outlives the sheet and its controls.
        answers.push_back({code, accepted, text.Str()});
        return true;
    }
    std::vector<Answer> answers;
};

class Entry : public ::testing::Test {
protected:
    void SetUp() override {
        // The bundle is set up before the nibs are copied into it and before the windows nib is
        // opened.
        vltest::WindowTestBundle();
        CopyNib("Listings.nib.xml");
        CopyNib("Templates.nib.xml");
        UseTestAppearance();
        nib = vltest::TestWindowsNib();
    }
    void TearDown() override {
        DisposeNibReference(nib);
        // A queued dialog action that was never used means the expected dialog did not open. The
        // queue is cleared afterwards so that a failing test does not pass its actions on to the
        // next one.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    // The parent is an ordinary document window from the test nib. The test that asks for it must
    // call Destroy on it.
    Parent* MakeParent() {
        WindowRef w = nullptr;
        EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("Doc"), &w), noErr);
        auto* parent = new Parent;
        parent->InitWindow(w, nullptr);
        parent->Show();
        return parent;
    }
    // The sheet open on the parent.
    WindowRef SheetOf(MyWindow* parent) {
        // Walks the window list from the front and compares each sheet's parent, so that with two
        // sheets open each parent finds its own. Invisible sheets are skipped, so a closed one
        // gives null.
        for (WindowRef w = FrontWindow(); w != nullptr; w = GetNextWindow(w)) {
            WindowRef p = nullptr;
            if (GetSheetWindowParent(w, &p) == noErr && p == parent->GetWindow() && IsWindowVisible(w))
                return w;
        }
        return nullptr;
    }
    // The id is taken by value so that constants and braced ids can be passed and still have an
    // address for GetControlByID.
    static ControlRef Control(WindowRef w, ControlID id) {
        ControlRef c = nullptr;
        GetControlByID(w, &id, &c);
        return c;
    }
    IBNibRef nib = nullptr;
};

TEST_F(Entry, TheOKButtonFollowsTheTextAndTheParentGetsTheAnswerUnderItsCode) {
    Parent* parent = MakeParent();
    ASSERT_EQ(RunEntrySheet(String255("Listings"), String255("Rename"), String255(""), parent, 'Rena'),
              noErr);
    WindowRef sheet = SheetOf(parent);
    ASSERT_NE(sheet, nullptr);
    ControlRef field = Control(sheet, kEntryField1ID), ok = Control(sheet, kEntryOKButtonID);
    EXPECT_FALSE(IsControlEnabled(ok)) << "an empty text is not acceptable";
    ControlRef focus = nullptr;
    GetKeyboardFocus(sheet, &focus);
    EXPECT_EQ(focus, field);
    QTest::keyClicks(ControlWidgetOf(field), "a");
    // The edit reaches the sheet as an event, so the events are settled before the button is
    // checked.
    SettlePostedEvents();
    EXPECT_TRUE(IsControlEnabled(ok));
    // Deleting the only character makes the text empty again, which shows that the button is also
    // switched off, not just on.
    QTest::keyClick(ControlWidgetOf(field), Qt::Key_Backspace);
    SettlePostedEvents();
    EXPECT_FALSE(IsControlEnabled(ok));
    // The spaces at both ends are there to show that neither the validator nor the reading trims
    // the text.
    QTest::keyClicks(ControlWidgetOf(field), "  new name  ");
    SettlePostedEvents();
    EXPECT_FALSE(SaveWindowPicture(sheet, "entry-sheet").empty());
    // Return in the field stands for OK, so the command path runs without a click on the button.
    QTest::keyClick(ControlWidgetOf(field), Qt::Key_Return);
    SettlePostedEvents();
    ASSERT_EQ(parent->answers.size(), 1u);
    EXPECT_EQ(parent->answers[0].code, OSType('Rena'));
    EXPECT_TRUE(parent->answers[0].accepted);
    EXPECT_EQ(parent->answers[0].text, "  new name  ") << "as typed, not trimmed";
    EXPECT_EQ(SheetOf(parent), nullptr);
    parent->Destroy();
}

// Keeps two sheets open at once on different parents, cancels one and confirms the other. Each
// parent must get one answer, with its own code.
TEST_F(Entry, CancelAnswersNothingAndTwoSheetsAnswerTheirOwnParents) {
    Parent* first = MakeParent();
    Parent* second = MakeParent();
    ASSERT_EQ(RunEntrySheet(String255("Listings"), String255("NewFolder"), String255("untitled folder"),
                            first, 'Mkdr'),
              noErr);
    ASSERT_EQ(
        RunEntrySheet(String255("Listings"), String255("SendCommand"), String255("NOOP"), second, 'Send'),
        noErr);
    WindowRef one = SheetOf(first), two = SheetOf(second);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(IsControlEnabled(Control(one, kEntryOKButtonID))) << "a prefilled name is acceptable";
    // Typing first makes sure that Cancel discards an edited text and not merely an untouched one.
    QTest::keyClicks(ControlWidgetOf(Control(one, kEntryField1ID)), "x");
    QTest::keyClick(ControlWidgetOf(Control(one, kEntryField1ID)), Qt::Key_Escape);
    SettlePostedEvents();
    // The second sheet is confirmed without an edit, so its prefilled text must come back
    // unchanged.
    HIViewSimulateClick(Control(two, kEntryOKButtonID), kControlButtonPart, 0, nullptr);
    SettlePostedEvents();
    ASSERT_EQ(first->answers.size(), 1u);
    EXPECT_EQ(first->answers[0].code, OSType('Mkdr'));
    EXPECT_FALSE(first->answers[0].accepted);
    EXPECT_EQ(first->answers[0].text, "") << "Cancel answers an empty text, even after typing";
    ASSERT_EQ(second->answers.size(), 1u);
    EXPECT_EQ(second->answers[0].code, OSType('Send'));
    EXPECT_TRUE(second->answers[0].accepted);
    EXPECT_EQ(second->answers[0].text, "NOOP");
    first->Destroy();
    second->Destroy();
}

TEST_F(Entry, TheDialogAnswersDirectlyAndCutsALongText) {
    // Queued before the dialog is opened, because RunEntryDialog blocks in its modal run and
    // leaves no later chance to act.
    AnswerNextWait([](QWidget*, WindowRef window) {
        ControlRef field = Control(window, kEntryField1ID);
        EXPECT_EQ(std::string(ControlWidgetOf(field)->property("text").toString().toStdString()), "Template");
        // End puts the caret behind the prefilled text, so the typed characters are appended and
        // do not replace a selection.
        QTest::keyClick(ControlWidgetOf(field), Qt::Key_End);
        // The field then holds 8 + 3000 = 3008 characters, more than the 2502 bytes the answer can
        // hold.
        QTest::keyClicks(ControlWidgetOf(field), QString(3000, 'n'));
        SaveWindowPicture(window, "entry-dialog");
        QTest::keyClick(ControlWidgetOf(field), Qt::Key_Return);
    });
    SafeStr<2502> text(String255("Template"));
    EXPECT_TRUE(RunEntryDialog(String255("Templates"), String255("New"), text));
    // The cut keeps the front: the 8 letters of "Template" and the first 2494 of the typed ones.
    EXPECT_EQ(text.length, 2502);
    EXPECT_EQ(text.Str().substr(0, 9), "Templaten");
    // Cancel: false, and the text as it was.
    AnswerNextWait([](QWidget*, WindowRef window) {
        // ('ENTR', 2) is the Cancel button. The toolkit header has no constant for it.
        HIViewSimulateClick(Control(window, {'ENTR', 2}), kControlButtonPart, 0, nullptr);
    });
    SafeStr<2502> kept(String255("kept"));
    EXPECT_FALSE(RunEntryDialog(String255("Templates"), String255("New"), kept));
    // GetResult empties the text before it looks at the accepted flag, so the initial text does
    // not come back after Cancel.
    EXPECT_EQ(kept.Str(), "");
    // A window the nib does not hold opens nothing.
    SafeStr<2502> none(String255("none"));
    EXPECT_FALSE(RunEntryDialog(String255("Templates"), String255("Missing"), none));
    // Here creation fails before GetResult is reached, so the text keeps its initial value.
    EXPECT_EQ(none.Str(), "none");
    Parent* parent = MakeParent();
    // A missing nib fails in the same way for a sheet: an error comes back and nothing is left
    // open on the parent.
    EXPECT_NE(RunEntrySheet(String255("Nowhere"), String255("Rename"), String255(""), parent, 'Rena'), noErr);
    EXPECT_EQ(SheetOf(parent), nullptr);
    parent->Destroy();
}

// The two-text validator for the test. It needs both fields, so a change in either one can switch
// the OK button.
Boolean BothFilled(const SafeString& a, const SafeString& b) {
    return a.length != 0 && b.length != 0;
}

TEST_F(Entry, TheTwoFieldFormAsksForBothTexts) {
    // Writes a small nib of its own with both fields, using the control ids and commands that
    // EntryWindow expects.
    vltest::WriteWholeFile(vltest::WindowTestBundle() + "/EntryTest.nib.xml", R"(<nib>
  <window name="Two" class="sheet" frame="0 0 300 140" default-button="ENTR 1" cancel-button="ENTR 2">
    <control kind="edit" signature="ENTR" id="3" frame="20 10 260 24"/>
    <control kind="edit" signature="ENTR" id="4" frame="20 44 260 24"/>
    <control kind="push" signature="ENTR" id="2" title="Cancel" command="not!" frame="92 90 88 28"/>
    <control kind="push" signature="ENTR" id="1" title="OK" command="ok  " frame="192 90 88 28"/>
  </window>
</nib>)");
    Parent* parent = MakeParent();
    ASSERT_EQ(RunEntrySheet2(String255("EntryTest"), String255("Two"), String255("a"), String255(""),
                             BothFilled, parent, 'Two '),
              noErr);
    WindowRef sheet = SheetOf(parent);
    ASSERT_NE(sheet, nullptr);
    // The first field holds "a" but the second is empty, so BothFilled refuses the pair.
    EXPECT_FALSE(IsControlEnabled(Control(sheet, kEntryOKButtonID)));
    // CreateEntry puts the focus in the first field, so it is moved before typing into the second.
    SetKeyboardFocus(sheet, Control(sheet, kEntryField2ID), kControlEditTextPart);
    QTest::keyClicks(ControlWidgetOf(Control(sheet, kEntryField2ID)), "b");
    SettlePostedEvents();
    EXPECT_TRUE(IsControlEnabled(Control(sheet, kEntryOKButtonID)))
        << "either field's edit counts: "
        << ControlWidgetOf(Control(sheet, kEntryField1ID))->property("text").toString().toStdString() << "|"
        << ControlWidgetOf(Control(sheet, kEntryField2ID))->property("text").toString().toStdString();
    // Cancel ends this sheet. The accepted case is checked below with a parent that reads both
    // texts.
    HIViewSimulateClick(Control(sheet, {'ENTR', 2}), kControlButtonPart, 0, nullptr);
    SettlePostedEvents();
    // The parent reads both texts while the sheet closes.
    struct Reader : Parent {
        // Replaces Parent's version, which reads only the first field, so a Reader adds nothing to
        // answers.
        Boolean ChildSheetClosed(MyWindow* closing, OSType) override {
            SafeStr<2502> a, b;
            read = GetEntrySheetTexts(closing, a, b);
            texts = a.Str() + "|" + b.Str();
            return true;
        }
        Boolean read = false;
        std::string texts;
    };
    parent->Destroy();
    WindowRef w = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Doc"), &w), noErr);
    auto* reader = new Reader;
    reader->InitWindow(w, nullptr);
    reader->Show();
    // Both texts are prefilled, so OK is enabled from the start and can be clicked without typing.
    ASSERT_EQ(RunEntrySheet2(String255("EntryTest"), String255("Two"), String255("x"), String255("y"),
                             BothFilled, reader, 'Two '),
              noErr);
    HIViewSimulateClick(Control(SheetOf(reader), kEntryOKButtonID), kControlButtonPart, 0, nullptr);
    SettlePostedEvents();
    EXPECT_TRUE(reader->read);
    // The separator shows that each text came from its own field and that the order was kept.
    EXPECT_EQ(reader->texts, "x|y");
    reader->Destroy();
}

} // namespace
