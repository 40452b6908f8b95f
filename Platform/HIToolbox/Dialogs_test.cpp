/*
 * Runs standard alerts and sheet alerts with real widgets and checks button order, default and
 * cancel buttons, width for long words, parent window and mnemonics. RunStandardAlert blocks, so a
 * test first registers a callback with AnswerNextWait; the callback inspects the message box and
 * then closes it, and the results are checked after the call returns. Sheet alerts do not block
 * and are examined directly through their window. The style's button layout and the application
 * font are shared state, which the fixture resets around each test.
 */
#include "HIToolbox/Dialogs.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Mnemonics.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QFont>
#include <QLabel>
#include <QDialogButtonBox>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

// Resets the appearance on both sides, so that a layout or font set by one test does not reach the
// next, even if an ASSERT left the test early.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { UseTestAppearance(); }
    void TearDown() override {
        UseTestAppearance();
        // An answer still pending means an expected alert did not wait for the user. The count has
        // to be read before ClearAnswers empties it.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
};

// The texts are CFSTR constants, so nobody has to release them. defaultButton keeps its preset
// value, the confirming button.
AlertStdCFStringAlertParamRec ThreeButtons() {
    AlertStdCFStringAlertParamRec params;
    GetStandardAlertDefaultParams(&params, kStdCFStringAlertVersionOne);
    params.defaultText = CFSTR("Save");
    params.cancelText = CFSTR("Cancel");
    params.otherText = CFSTR("Don't Save");
    params.cancelButton = kAlertStdAlertCancelButton;
    return params;
}

// Left to right, the buttons' titles as shown.
using Order = std::vector<std::string>;

// Puts the same three buttons through both paths, Qt's own message box and the hand-placed sheet,
// and expects one order from both. This guards the order lists in CreateStandardSheet against
// drifting from Qt's.
TEST_F(DialogTest, AlertsAndSheetAlertsOrderTheirButtonsAsTheDesktopsStyleDoes) {
    struct Case {
        int layout;
        Order order;
    } cases[] = {
        {QDialogButtonBox::GnomeLayout, {"Don't Save", "Cancel", "Save"}},
        {QDialogButtonBox::KdeLayout, {"Save", "Don't Save", "Cancel"}},
        {QDialogButtonBox::WinLayout, {"Save", "Don't Save", "Cancel"}},
    };
    AlertStdCFStringAlertParamRec params = ThreeButtons();
    for (const Case& c : cases) {
        // Must come before the alert and the sheet are made, since both read the layout while they
        // are being built.
        UseTestButtonLayout(c.layout);
        Order seen;
        // Registered before RunStandardAlert, which does not return until something closes the
        // box.
        AnswerNextWait([&seen](QWidget* waiting, WindowRef) {
            auto* box = qobject_cast<QMessageBox*>(waiting);
            ASSERT_NE(box, nullptr);
            // The positions are read only after the box is shown and its events have run, so that
            // the layout has placed the buttons.
            box->show();
            QApplication::processEvents();
            // A map keyed by x yields the titles from left to right. The positions are mapped to
            // the box because a button's own x is relative to its direct parent.
            std::map<int, std::string> byX;
            for (QAbstractButton* b : box->buttons())
                byX[b->mapTo(box, QPoint(0, 0)).x()] = WithoutMnemonic(b->text()).toStdString();
            for (const auto& [x, title] : byX)
                seen.push_back(title);
            // Ends the box's loop so that RunStandardAlert can return.
            box->reject();
        });
        DialogRef alert = nullptr;
        ASSERT_EQ(
            CreateStandardAlert(kAlertCautionAlert, CFSTR("Save the changes?"), nullptr, &params, &alert),
            noErr);
        DialogItemIndex hit = 0;
        ASSERT_EQ(RunStandardAlert(alert, nullptr, &hit), noErr);
        EXPECT_EQ(seen, c.order) << c.layout;

        // The order is top, left, bottom, right: a window 200 high and 500 wide.
        Rect bounds{100, 100, 300, 600};
        WindowRef parent = nullptr;
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &parent),
                  noErr);
        DialogRef sheet = nullptr;
        ASSERT_EQ(CreateStandardSheet(kAlertCautionAlert, CFSTR("Save the changes?"), nullptr, &params,
                                      GetWindowEventTarget(parent), &sheet),
                  noErr);
        std::map<CGFloat, std::string> byX;
        // Finds each button by item number, whatever its place, and lets the x in its frame decide
        // the order.
        for (SInt32 id : {kAlertStdAlertOKButton, kAlertStdAlertCancelButton, kAlertStdAlertOtherButton}) {
            ControlID cid{'alrt', id};
            ControlRef button = nullptr;
            ASSERT_EQ(GetControlByID(GetDialogWindow(sheet), &cid, &button), noErr);
            HIRect frame{};
            HIViewGetFrame(button, &frame);
            CFStringRef title = HIViewCopyText(button);
            char text[64] = {};
            CFStringGetCString(title, text, sizeof text, kCFStringEncodingUTF8);
            // The title is a copy that belongs to the caller; its characters are already in `text`
            // by now.
            CFRelease(title);
            byX[frame.origin.x] = text;
        }
        Order sheetOrder;
        for (const auto& [x, title] : byX)
            sheetOrder.push_back(title);
        EXPECT_EQ(sheetOrder, c.order) << c.layout;
        // The sheet goes before the parent, whose event target it was given to notify.
        DisposeDialog(sheet);
        DisposeWindow(parent);
    }
}

// A question whose answer destroys may leave Return to Cancel: the alert
// and the sheet alert then take Cancel as their default button, while the
// confirming button stays button 1 and answers 1 when pressed.
TEST_F(DialogTest, CancelCanBeTheDefaultButtonOfAnAlertAndASheetAlert) {
    AlertStdCFStringAlertParamRec params;
    GetStandardAlertDefaultParams(&params, kStdCFStringAlertVersionOne);
    params.defaultText = CFSTR("Delete");
    params.cancelText = CFSTR("Cancel");
    params.cancelButton = kAlertStdAlertCancelButton;
    // The value under test: it moves Return to Cancel without changing the item numbers.
    params.defaultButton = kAlertStdAlertCancelButton;
    std::string boxDefault;
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        // Noted here because the box is a local of RunStandardAlert and is gone when that returns.
        if (box->defaultButton() != nullptr)
            boxDefault = WithoutMnemonic(box->defaultButton()->text()).toStdString();
        // Clicks Delete instead of rejecting, so the item reported comes from a clicked button
        // that is not the default.
        for (QAbstractButton* b : box->buttons())
            if (WithoutMnemonic(b->text()) == QStringLiteral("Delete"))
                b->click();
    });
    DialogRef alert = nullptr;
    ASSERT_EQ(CreateStandardAlert(kAlertCautionAlert, CFSTR("Delete “a.txt”?"), nullptr, &params, &alert),
              noErr);
    DialogItemIndex hit = 0;
    ASSERT_EQ(RunStandardAlert(alert, nullptr, &hit), noErr);
    EXPECT_EQ(boxDefault, "Cancel");
    EXPECT_EQ(hit, kAlertStdAlertOKButton) << "Delete is still button 1";

    Rect bounds{100, 100, 300, 600};
    WindowRef parent = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &parent),
              noErr);
    DialogRef sheet = nullptr;
    ASSERT_EQ(CreateStandardSheet(kAlertCautionAlert, CFSTR("Delete “a.txt”?"), nullptr, &params,
                                  GetWindowEventTarget(parent), &sheet),
              noErr);
    ControlRef defaultButton = nullptr, cancelButton = nullptr;
    ASSERT_EQ(GetWindowDefaultButton(GetDialogWindow(sheet), &defaultButton), noErr);
    ASSERT_EQ(GetWindowCancelButton(GetDialogWindow(sheet), &cancelButton), noErr);
    // Both queries must give the same control, as one button takes both roles.
    EXPECT_EQ(defaultButton, cancelButton);
    UInt32 command = 0;
    GetControlCommandID(defaultButton, &command);
    EXPECT_EQ(command, kHICommandCancel);
    DisposeDialog(sheet);
    DisposeWindow(parent);
}

// A word that cannot be broken (a key's fingerprint) is shown whole: the
// sheet alert widens for it, at the normal font size and at 14 pt.
TEST_F(DialogTest, ASheetAlertShowsAnUnbreakableWordWhole) {
    // Has no space to break at. In the sentence below the full stop sticks to it, so the sheet
    // measures the word with the stop included.
    const QString fingerprint = "SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8";
    CFStringRef explanation = CFStringCreateWithCString(
        nullptr, ("The server's key is " + fingerprint + ".").toUtf8().constData(), kCFStringEncodingUTF8);
    for (int points : {10, 14}) {
        // Set before the sheet is made, because CreateStandardSheet reads the application font
        // when it is called.
        QApplication::setFont(QFont("DejaVu Sans", points));
        Rect bounds{100, 100, 300, 600};
        WindowRef parent = nullptr;
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &parent),
                  noErr);
        DialogRef sheet = nullptr;
        // Null params give the defaults, a single OK button, so the width depends on the text and
        // not on the buttons.
        ASSERT_EQ(CreateStandardSheet(kAlertCautionAlert, CFSTR("The host key changed"), explanation, nullptr,
                                      GetWindowEventTarget(parent), &sheet),
                  noErr);
        // The sheet can hold several labels, such as those for the icon and the error, so the
        // explanation's is picked by its text.
        QLabel* shown = nullptr;
        for (QLabel* label : WindowWidgetOf(GetDialogWindow(sheet))->findChildren<QLabel*>())
            if (label->text().contains(fingerprint))
                shown = label;
        ASSERT_NE(shown, nullptr);
        // Measures with the label's own font, so the check holds for the font really used and not
        // just the one requested.
        EXPECT_GE(shown->width(), QFontMetrics(shown->font()).horizontalAdvance(fingerprint))
            << points << " pt";
        if (points == 14) {
            EXPECT_FALSE(SaveWindowPicture(GetDialogWindow(sheet), "sheet-alert-fingerprint-14pt").empty());
        }
        DisposeDialog(sheet);
        DisposeWindow(parent);
    }
    // Released only after both rounds, as each sheet is made from this same string.
    CFRelease(explanation);
    UseTestAppearance();
}

// The palette is shown last and is not a document window, so the alert has to pass over it and
// pick `front`, not `back`.
TEST_F(DialogTest, AnAlertOpensOverTheFrontDocumentWindowWithMnemonics) {
    Rect bounds{100, 100, 300, 600};
    WindowRef back = nullptr, front = nullptr, palette = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &back),
              noErr);
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &front),
              noErr);
    ASSERT_EQ(CreateNewWindow(kFloatingWindowClass, 0, &bounds, &palette), noErr);
    ShowWindow(back);
    ShowWindow(front);
    ShowWindow(palette);
    AlertStdCFStringAlertParamRec params = ThreeButtons();
    QWidget* parentSeen = nullptr;
    std::vector<std::string> titles;
    // Keeps the raw titles with their & marks, unlike the order test, which strips them.
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        parentSeen = waiting->parentWidget();
        for (QAbstractButton* b : static_cast<QMessageBox*>(waiting)->buttons())
            titles.push_back(b->text().toStdString());
        static_cast<QMessageBox*>(waiting)->reject();
    });
    DialogRef alert = nullptr;
    ASSERT_EQ(CreateStandardAlert(kAlertNoteAlert, CFSTR("Done"), nullptr, &params, &alert), noErr);
    DialogItemIndex hit = 0;
    ASSERT_EQ(RunStandardAlert(alert, nullptr, &hit), noErr);
    // The box was rejected without a click, and because a cancel button exists that counts as item
    // 2.
    EXPECT_EQ(hit, kAlertStdAlertCancelButton);
    EXPECT_EQ(parentSeen, WindowWidgetOf(front));
    // Sorted because only the mnemonics matter here; the order on screen depends on the style.
    std::sort(titles.begin(), titles.end());
    // The three first letters differ, so each title keeps its first letter as mnemonic.
    EXPECT_EQ(titles, (std::vector<std::string>{"&Cancel", "&Don't Save", "&Save"}));
    for (WindowRef w : {back, front, palette})
        DisposeWindow(w);
}

} // namespace
