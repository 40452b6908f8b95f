/*
 * Drives the new-bucket sheet with real key presses and clicks and checks what its parent
 * receives. Open shows a sheet on a Parent window, Type fills in the name, and closing the sheet
 * makes Parent record one line in answers, which the tests compare. Posted events have to be
 * settled after each input before a control or an answer is read. The tests cover the name rule,
 * the regions, cancelling, keyboard and screen-reader access, button order and a missing nib.
 */
#include "transfers/NewS3BucketSheet.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Mnemonics.h"
#include "toolkit/WindowTestBundle.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A listing's stand-in: it reads the sheet's answer where the sheet machinery
// gives it, into variables that start out holding something.
class Parent : public MyWindow {
public:
    // A line holds whether the code matched, what GetResult returned, then name and region. "1 1
    // my-bucket|" is an accepted sheet with the default region; "1 0 untouched|untouched" is a
    // cancelled one whose outputs were not written.
    Boolean ChildSheetClosed(MyWindow* sheet, OSType code) override {
        auto* bucket = dynamic_cast<VLNewS3BucketSheet*>(sheet);
        SafeStr<2502> name(String255("untouched"));
        String255 region("untouched");
        const Boolean ok = bucket != nullptr && bucket->GetResult(name, region);
        answers.push_back(std::to_string(code == 'S3nb') + " " + std::to_string(ok) + " " + name.Str() + "|" +
                          region.Str());
        return true;
    }
    // One entry for each closed sheet, so an empty vector means that no sheet has closed yet.
    std::vector<std::string> answers;
};

class NewS3Bucket : public ::testing::Test {
protected:
    // The nib is copied into the test bundle only when it is absent, as copy_file fails on an
    // existing target. The check runs before each test because one of them removes the file.
    void SetUp() override {
        vltest::WindowTestBundle();
        const std::string target = vltest::WindowTestBundle() + "/NewS3Bucket.nib.xml";
        if (!std::filesystem::exists(target))
            std::filesystem::copy_file(
                std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/NewS3Bucket.nib.xml", target);
        UseTestAppearance();
        nib = vltest::TestWindowsNib();
        WindowRef w = nullptr;
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Doc"), &w), noErr);
        parent = new Parent;
        parent->InitWindow(w, nullptr);
        parent->Show();
    }
    // The parent is still null when SetUp stopped at its assertion.
    void TearDown() override {
        if (parent != nullptr)
            parent->Destroy();
        DisposeNibReference(nib);
        UseTestAppearance();
    }

    // A new sheet shown on the parent; its window.
    WindowRef Open() {
        // EXPECT is used here because the ASSERT macros need a function returning void. A failure
        // comes back as a null window, which callers can assert on.
        VLNewS3BucketSheet* sheet = nullptr;
        EXPECT_EQ(NewS3BucketSheet(sheet), noErr);
        if (sheet == nullptr)
            return nullptr;
        EXPECT_EQ(sheet->ShowSheet(parent, 'S3nb'), noErr);
        SettlePostedEvents();
        return sheet->GetWindow();
    }
    // Null when the window has no control with this ID.
    static QWidget* Widget(WindowRef w, ControlID id) {
        ControlRef c = nullptr;
        GetControlByID(w, &id, &c);
        return c != nullptr ? ControlWidgetOf(c) : nullptr;
    }
    static ControlRef Control(WindowRef w, ControlID id) {
        ControlRef c = nullptr;
        GetControlByID(w, &id, &c);
        return c;
    }
    // Ctrl+A and Delete clear the field first, so the text replaces an earlier name. Key events
    // are used so that the input passes through the field's own handling and OK is updated as it
    // would be for a user.
    static void Type(WindowRef w, const char* text) {
        QWidget* field = Widget(w, kS3BucketNameID);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        SettlePostedEvents();
    }

    IBNibRef nib = nullptr;
    Parent* parent = nullptr;
};

TEST_F(NewS3Bucket, OKFollowsTheBucketNameRuleAsTheNameIsTyped) {
    WindowRef sheet = Open();
    ASSERT_NE(sheet, nullptr);
    ControlRef ok = Control(sheet, kS3BucketOKButtonID);
    EXPECT_FALSE(IsControlEnabled(ok)) << "no name yet";
    ControlRef focus = nullptr;
    GetKeyboardFocus(sheet, &focus);
    EXPECT_EQ(focus, Control(sheet, kS3BucketNameID));
    // Refused are a name of two characters, a leading hyphen, underscore or dot, a space and a
    // slash. Accepted are a trailing underscore, capitals and a leading digit.
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"ab", false},   {"-abc", false}, {"_abc", false},           {".abc", false},   {"a b c", false},
        {"a/bc", false}, {"a.b_", true},  {"Photos-2024.raw", true}, {"0bucket", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Type(sheet, c.name);
        EXPECT_EQ(IsControlEnabled(ok), c.accepted);
    }
    // 255 characters are the most a name may have.
    Type(sheet, std::string(255, 'n').c_str());
    EXPECT_TRUE(IsControlEnabled(ok));
    // Typed straight into the field, since Type would clear it first. This makes 256 characters,
    // one too many, and OK must go back to disabled.
    QTest::keyClicks(Widget(sheet, kS3BucketNameID), "n");
    SettlePostedEvents();
    EXPECT_FALSE(IsControlEnabled(ok));
    // Return does not take a name OK refuses.
    Type(sheet, "no");
    QTest::keyClick(Widget(sheet, kS3BucketNameID), Qt::Key_Return);
    SettlePostedEvents();
    // "no" is too short, so OK is disabled and Return must leave the sheet open. The next name is
    // typed into that same sheet.
    EXPECT_TRUE(parent->answers.empty());
    Type(sheet, "my-bucket");
    EXPECT_FALSE(SaveWindowPicture(sheet, "new-s3-bucket").empty());
    QTest::keyClick(Widget(sheet, kS3BucketNameID), Qt::Key_Return);
    SettlePostedEvents();
    EXPECT_EQ(parent->answers, std::vector<std::string>{"1 1 my-bucket|"}) << "the default region is empty";
}

// Goes through the four pop-up items with a new sheet for each, then checks both ways of
// cancelling.
TEST_F(NewS3Bucket, EachRegionGivesItsTextAndCancelLeavesTheAnswerUntouched) {
    const char* regions[] = {"", "us-west-1", "ap-southeast-1", "EU"};
    for (int item = 1; item <= 4; ++item) {
        SCOPED_TRACE(item);
        WindowRef sheet = Open();
        ASSERT_NE(sheet, nullptr);
        Type(sheet, "bucket.one");
        auto* combo = qobject_cast<QComboBox*>(Widget(sheet, kS3BucketRegionID));
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->count(), 4);
        // Chosen from the keyboard, as a user does.
        combo->setFocus();
        // A new sheet starts at the first item, so item - 1 presses reach the wanted one: item 3
        // takes two presses and gives "ap-southeast-1".
        for (int down = 1; down < item; ++down)
            QTest::keyClick(combo, Qt::Key_Down);
        SettlePostedEvents();
        HIViewSimulateClick(Control(sheet, kS3BucketOKButtonID), kControlButtonPart, 0, nullptr);
        SettlePostedEvents();
        // Each round must add exactly one answer; otherwise back() below could be the line of an
        // earlier round.
        ASSERT_EQ(parent->answers.size(), size_t(item));
        EXPECT_EQ(parent->answers.back(), std::string("1 1 bucket.one|") + regions[item - 1]);
    }
    // The numbers just outside the list, 0 and 5, fall back to the default region.
    EXPECT_STREQ(S3RegionOfItem(0), "");
    EXPECT_STREQ(S3RegionOfItem(5), "");

    // Cancel, by its button or by Escape, even with a good name typed.
    parent->answers.clear();
    WindowRef sheet = Open();
    Type(sheet, "bucket.two");
    HIViewSimulateClick(Control(sheet, kS3BucketCancelButtonID), kControlButtonPart, 0, nullptr);
    SettlePostedEvents();
    sheet = Open();
    Type(sheet, "bucket.three");
    QTest::keyClick(Widget(sheet, kS3BucketNameID), Qt::Key_Escape);
    SettlePostedEvents();
    // Both sheets closed with the right code, yet GetResult returned false and left the starting
    // values alone, although the typed names were valid.
    EXPECT_EQ(parent->answers,
              (std::vector<std::string>{"1 0 untouched|untouched", "1 0 untouched|untouched"}));
}

TEST_F(NewS3Bucket, FieldsAreNamedForScreenReadersReachedByAltKeysAndButtonsInTheDesktopsOrder) {
    WindowRef sheet = Open();
    ASSERT_NE(sheet, nullptr);
    QWidget* name = Widget(sheet, kS3BucketNameID);
    QWidget* region = Widget(sheet, kS3BucketRegionID);
    // The name field is named by its label; a pop-up is heard by its choice
    // and labelled by its label (as Qt's desktop accessibility does it).
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(name);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(WithoutMnemonic(field->text(QAccessible::Name)).toStdString(), "Bucket name:");
    QAccessibleInterface* choice = QAccessible::queryAccessibleInterface(region);
    ASSERT_NE(choice, nullptr);
    std::vector<std::string> labels;
    for (const auto& relation : choice->relations(QAccessible::Label))
        labels.push_back(WithoutMnemonic(relation.first->text(QAccessible::Name)).toStdString());
    EXPECT_EQ(labels, std::vector<std::string>{"Region:"});
    // Every label of a field and every button has an Alt key of its own, and
    // the label's key moves the focus to its field.
    QString keys;
    QLabel* regionLabel = nullptr;
    // A label's Alt key moves the focus to its buddy, so labels without a buddy are left out of
    // the count.
    for (QLabel* label : WindowWidgetOf(sheet)->findChildren<QLabel*>())
        if (label->buddy() != nullptr) {
            keys += MnemonicOf(label->text());
            if (label->buddy() == region)
                regionLabel = label;
        }
    for (QPushButton* button : WindowWidgetOf(sheet)->findChildren<QPushButton*>())
        keys += MnemonicOf(button->text());
    // Four keys: one for each of the two field labels and one for each of the two buttons.
    ASSERT_EQ(keys.size(), 4) << keys.toStdString();
    for (QChar k : keys)
        EXPECT_EQ(keys.count(k), 1) << keys.toStdString();
    ASSERT_NE(regionLabel, nullptr);
    const QChar key = MnemonicOf(regionLabel->text());
    // The key goes to the name field, so the focus has to leave it and arrive at the region
    // pop-up.
    QTest::keyClick(name, key.toLatin1(), Qt::AltModifier);
    SettlePostedEvents();
    ControlRef focus = nullptr;
    GetKeyboardFocus(sheet, &focus);
    EXPECT_EQ(focus, Control(sheet, kS3BucketRegionID));
    QTest::keyClick(WindowWidgetOf(sheet), Qt::Key_Escape);
    SettlePostedEvents();

    // Create stands where the desktop puts the accepting button.
    const struct {
        int layout;
        bool okRight;
    } layouts[] = {{QDialogButtonBox::GnomeLayout, true}, {QDialogButtonBox::KdeLayout, false}};
    // The layout is set before each Open, so that the sheet is built under it. GNOME puts OK to
    // the right of Cancel and KDE to the left, which the frames' x positions show.
    for (const auto& l : layouts) {
        UseTestButtonLayout(l.layout);
        WindowRef w = Open();
        ASSERT_NE(w, nullptr);
        HIRect ok = {}, cancel = {};
        HIViewGetFrame(Control(w, kS3BucketOKButtonID), &ok);
        HIViewGetFrame(Control(w, kS3BucketCancelButtonID), &cancel);
        EXPECT_EQ(ok.origin.x > cancel.origin.x, l.okRight) << l.layout;
        if (l.layout == QDialogButtonBox::KdeLayout)
            SaveWindowPicture(w, "new-s3-bucket-kde");
        QTest::keyClick(WindowWidgetOf(w), Qt::Key_Escape);
        SettlePostedEvents();
    }
}

// With the nib file removed, creation must return an error and leave the caller's pointer null.
// SetUp of the next test copies the file back.
TEST_F(NewS3Bucket, ASheetMissingFromItsNibIsNoSheet) {
    std::filesystem::remove(vltest::WindowTestBundle() + "/NewS3Bucket.nib.xml");
    VLNewS3BucketSheet* sheet = nullptr;
    EXPECT_NE(NewS3BucketSheet(sheet), noErr);
    EXPECT_EQ(sheet, nullptr);
}

} // namespace
