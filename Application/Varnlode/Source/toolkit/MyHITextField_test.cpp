/*
 * Shows real windows and judges the placeholder by comparing pictures of the field taken with and
 * without it. Each test resets the start-up registry, registers the text field and runs the
 * start-up before it makes a view, because the class does not exist until then. Windows are
 * disposed of before the shutdown procedures unregister the class. The first test builds its field
 * in code and covers focus and typed text; the second loads a password field from a nib.
 */
#include "toolkit/MyHITextField.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyHIViewUtilities.h"
#include "HIToolbox/Nibs.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

QImage Picture(HIViewRef view) {
    // Pending redraws and focus changes are handled first, so the picture shows the current state.
    QApplication::processEvents();
    return ControlWidgetOf(view)->grab().toImage();
}

// The rows in which the two pictures differ, as [first, last]; {-1, -1}
// when they are the same.
std::pair<int, int> DifferingRows(const QImage& a, const QImage& b) {
    std::pair<int, int> rows{-1, -1};
    // Only the area common to both pictures is compared.
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                // The first row is kept once found, while the last moves on with each differing
                // row.
                if (rows.first < 0)
                    rows.first = y;
                rows.second = y;
                // One differing pixel settles the row.
                break;
            }
    return rows;
}

TEST(TextField, ThePlaceholderShowsOnlyWhileTheFieldIsEmptyAndUnfocused) {
    UseTestAppearance();
    QApplication::setCursorFlashTime(0); // a caret that does not blink between two pictures
    ResetStartupRegistry();
    RegisterTextFieldStartup();
    SInt32 module = 0;
    ASSERT_EQ(RunStartupProcedures(module), noErr);

    // Top, left, bottom, right: a window 300 wide and 100 high.
    Rect bounds{100, 100, 200, 400};
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
    HIViewRef field = nullptr;
    ASSERT_EQ(CreateMyHIView(kMyHITextFieldClassID, field), noErr);
    HIRect frame{{20, 20}, {220, 26}};
    HIViewSetFrame(field, &frame);
    HIViewAddSubview(GetWindowContentView(window), field);
    ControlRef button = nullptr;
    ASSERT_EQ(
        CreateSystemControl(window, kSystemPushButton, HIRect{{20, 60}, {90, 28}}, CFSTR("OK"), &button),
        noErr);
    ShowWindow(window);
    // The focus goes to the button so that the field starts without it.
    ASSERT_EQ(SetKeyboardFocus(window, button, kControlFocusNextPart), noErr);

    // Empty and unfocused: grey text, centred from top to bottom.
    QImage plain = Picture(field);
    SetTextFieldPlaceholder(field, CFSTR("Search"));
    QImage shown = Picture(field);
    SaveWindowPicture(window, "text-field-placeholder");
    // The two pictures differ only by the placeholder, so the differing rows are the rows its text
    // covers.
    auto [top, bottom] = DifferingRows(plain, shown);
    ASSERT_GE(top, 0) << "the placeholder is drawn";
    EXPECT_LE(std::abs((top + bottom) / 2 - shown.height() / 2), 2) << top << ".." << bottom;
    // Glyph edges may blend with the background, so a single pixel of the exact grey is enough.
    // The fill of 0.5 corresponds to 128 of 255.
    bool grey = false;
    for (int y = top; y <= bottom && !grey; ++y)
        for (int x = 0; x < shown.width() && !grey; ++x)
            grey =
                shown.pixel(x, y) != plain.pixel(x, y) && QColor(shown.pixel(x, y)) == QColor(128, 128, 128);
    EXPECT_TRUE(grey) << "drawn in a mid grey";

    // Another class's view takes no placeholder.
    SetTextFieldPlaceholder(button, CFSTR("Search"));
    // A null view must simply be ignored.
    SetTextFieldPlaceholder(nullptr, CFSTR("Search"));

    // Whether the placeholder shows in a state: the picture differs from the
    // same state without one.
    auto showsPlaceholder = [&] {
        QImage with = Picture(field);
        // The text is taken away for the second picture and put back afterwards, so each call
        // starts and ends with the placeholder set.
        SetTextFieldPlaceholder(field, nullptr);
        QImage without = Picture(field);
        SetTextFieldPlaceholder(field, CFSTR("Search"));
        return DifferingRows(with, without).first >= 0;
    };
    EXPECT_TRUE(showsPlaceholder());
    // The click gives the field the focus while it is still empty, so focus alone must hide the
    // placeholder.
    QTest::mouseClick(ControlWidgetOf(field), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_FALSE(showsPlaceholder()) << "focused";
    QTest::keyClick(ControlWidgetOf(field), Qt::Key_X);
    // With the focus gone again, only the typed x can keep the placeholder away.
    ASSERT_EQ(SetKeyboardFocus(window, button, kControlFocusNextPart), noErr);
    EXPECT_FALSE(showsPlaceholder()) << "with text, after the focus left";

    // The window goes first, while the class of its field is still registered.
    DisposeWindow(window);
    RunShutdownProcedures();
    HIViewRef after = nullptr;
    EXPECT_NE(CreateMyHIView(kMyHITextFieldClassID, after), noErr) << "the class ends with its module";
}

// A nib's password field of this class hides what is typed (to the eye and
// to a screen reader), and its placeholder goes away once a password is in.
TEST(TextField, ANibsPasswordFieldHidesItsTextAndItsPlaceholderGivesWayToIt) {
    UseTestAppearance();
    QApplication::setCursorFlashTime(0);
    ResetStartupRegistry();
    RegisterTextFieldStartup();
    SInt32 module = 0;
    ASSERT_EQ(RunStartupProcedures(module), noErr);
    const char nibText[] = R"(<nib>
  <window name="Login" class="document" title="Login" frame="100 100 300 110">
    <control kind="static" title="Password:" for="fild 2" frame="10 12 80 20"/>
    <control class="com.tamvoro.varnlode.hitextfield" signature="fild" id="2" password="true" frame="90 10 200 24"/>
    <control kind="push" signature="push" id="1" title="OK" frame="200 60 80 28"/>
  </window>
</nib>)";
    IBNibRef nib = nullptr;
    // The terminating zero is not part of the text, hence one byte less.
    ASSERT_EQ(CreateNibReferenceFromText(nibText, sizeof nibText - 1, &nib), noErr);
    WindowRef window = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Login"), &window), noErr);
    // The window is complete by now and does not need the nib any more.
    DisposeNibReference(nib);
    ShowWindow(window);
    ControlRef field = nullptr, button = nullptr;
    // These pairs repeat the signature and id attributes in the nib text above and must change
    // with them.
    const ControlID fieldID{'fild', 2}, buttonID{'push', 1};
    ASSERT_EQ(GetControlByID(window, &fieldID, &field), noErr);
    ASSERT_EQ(GetControlByID(window, &buttonID, &button), noErr);
    // The cast gives null unless the control is backed by a line edit, whose echo mode is checked
    // next.
    auto* edit = qobject_cast<QLineEdit*>(ControlWidgetOf(field));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(heard, nullptr);
    EXPECT_TRUE(heard->state().passwordEdit) << "a screen reader is told it is a password";

    // Without the focus, only the content decides whether the placeholder shows.
    ASSERT_EQ(SetKeyboardFocus(window, button, kControlFocusNextPart), noErr);
    SetTextFieldPlaceholder(field, CFSTR("Leave blank for a key"));
    const QImage empty = Picture(field);
    SetTextFieldPlaceholder(field, nullptr);
    const QImage bare = Picture(field);
    EXPECT_GE(DifferingRows(empty, bare).first, 0) << "empty: the placeholder shows";
    // Set while there is no placeholder, so this picture shows the password alone and serves as
    // the reference.
    SetControlPasswordString(field, String255("hunter2"));
    const QImage typed = Picture(field);
    SetTextFieldPlaceholder(field, CFSTR("Leave blank for a key"));
    // A first row of -1 means that no row differs: setting the placeholder changed nothing in the
    // picture.
    EXPECT_EQ(DifferingRows(typed, Picture(field)).first, -1) << "with a password, no placeholder over it";
    DisposeWindow(window);
    RunShutdownProcedures();
}

} // namespace
