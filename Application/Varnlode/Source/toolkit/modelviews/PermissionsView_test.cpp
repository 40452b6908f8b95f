#include "toolkit/modelviews/PermissionsView.h"

#include "CarbonCore/AlertSound.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "model/PermissionTexts.h"
#include "toolkit/MyEditText.h"
#include "toolkit/WindowTestBundle.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

int gChanges = 0;
OSStatus CountChange(EventHandlerCallRef, EventRef, void*) {
    gChanges++;
    return noErr;
}

std::string Text(HIViewRef control) {
    SafeStr<255> text;
    GetControlTextString(control, text);
    return text.Str();
}

std::string AccessibleName(HIViewRef view) {
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(ControlWidgetOf(view));
    return access != nullptr ? access->text(QAccessible::Name).toStdString() : "(none)";
}

class Permissions : public ::testing::Test {
protected:
    void SetUp() override {
        nibPath = vltest::WindowTestBundle() + "/Permissions.nib.xml";
        if (!std::filesystem::exists(nibPath))
            std::filesystem::copy_file(
                std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/Permissions.nib.xml", nibPath);
        UseTestAppearance();
        static bool started = [] {
            RegisterPermissionsViewsStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        window = NewTestWindow(Rect{100, 100, 330, 440});
        ASSERT_EQ(CreateMyHIView(kPermissionsViewClassID, editor), noErr);
        HIViewRef content = nullptr;
        HIViewFindByID(HIViewGetRoot(window), kHIViewWindowContentID, &content);
        HIViewAddSubview(content, editor);
        HIViewGetFrame(editor, &madeFrame);
        HIRect frame = madeFrame;
        frame.origin = HIPoint{10, 10};
        HIViewSetFrame(editor, &frame);
        HIViewSetVisible(editor, true);
        static const EventTypeSpec kChanged = {kEventClassPermissions, kEventPermissionsValueChanged};
        InstallEventHandler(GetControlEventTarget(content), CountChange, 1, &kChanged, nullptr, nullptr);
        gChanges = 0;
    }
    void TearDown() override { DisposeWindow(window); }
    HIViewRef Control(SInt32 id, HIViewRef in = nullptr) {
        HIViewRef c = nullptr;
        HIViewFindByID(in != nullptr ? in : editor, HIViewID{'PERM', id}, &c);
        return c;
    }
    std::string Octal() { return Text(Control(1010)); }
    std::string Symbolic() { return Text(Control(1011)); }
    // The boxes from owner read to others execute as "rwxr-x---" with '?'
    // for a mixed box.
    std::string Boxes() {
        std::string s;
        const char letters[] = "rwx";
        for (int bit = 8; bit >= 0; --bit) {
            SInt32 v = GetControl32BitValue(Control(1001 + bit));
            s += v == 2 ? '?' : v == 1 ? letters[(8 - bit) % 3] : '-';
        }
        return s;
    }
    QWidget* OctalWidget() { return ControlWidgetOf(Control(1010)); }
    void FocusOctal() { SetKeyboardFocus(window, Control(1010), kControlEditTextPart); }
    void TypeOctal(const char* keys) {
        FocusOctal();
        QTest::keyClicks(OctalWidget(), keys);
        SettlePostedEvents();
    }
    void PasteOctal(const QString& text) {
        QApplication::clipboard()->setText(text);
        FocusOctal();
        QTest::keyClick(OctalWidget(), Qt::Key_V, Qt::ControlModifier);
        SettlePostedEvents();
    }
    std::string nibPath;
    WindowRef window = nullptr;
    HIViewRef editor = nullptr;
    HIRect madeFrame{};
};

TEST_F(Permissions, ModesShowInTheBoxesAndBothTextsAndTheBoxesGiveBackTheMode) {
    EXPECT_EQ(Boxes(), "---------");
    EXPECT_EQ(Octal(), "000");
    EXPECT_EQ(Symbolic(), "---------");
    // The view takes the nib content's size at its own origin.
    EXPECT_EQ(madeFrame.origin.x, 0);
    EXPECT_EQ(madeFrame.size.width, 300);
    EXPECT_EQ(madeFrame.size.height, 150);
    HIRect content{};
    HIViewGetFrame(Control(1000), &content);
    EXPECT_EQ(content.origin.x, 0);
    EXPECT_EQ(content.origin.y, 0);

    std::string unknown = PermissionsToOctalText(kUnknownPermissions).Str();
    ASSERT_FALSE(unknown.empty());
    struct Case {
        UInt32 mode;
        const char *boxes, *octal, *symbolic;
        UInt32 read;
    } cases[] = {
        {0644, "rw-r--r--", "644", "rw-r--r--", 0644},
        {04755, "rwxr-xr-x", "4755", "rwsr-xr-x", 0755}, // the special bits have no box
        {02640, "rw-r-----", "2640", "rw-r-l---", 0640},
        {01777, "rwxrwxrwx", "1777", "rwxrwxrwt", 0777},
        {0100644, "rw-r--r--", "644", "rw-r--r--", 0644}, // a regular file's type bits
        {040755, "rwxr-xr-x", "755", "rwxr-xr-x", 0755},  // a folder's
        {0, "---------", "000", "---------", 0},
        {kUnknownPermissions, "---------", unknown.c_str(), unknown.c_str(), 0},
    };
    for (const Case& c : cases) {
        PermissionsViewSetPermissions(editor, c.mode);
        EXPECT_EQ(Boxes(), c.boxes) << std::oct << c.mode;
        EXPECT_EQ(Octal(), c.octal) << std::oct << c.mode;
        EXPECT_EQ(Symbolic(), c.symbolic) << std::oct << c.mode;
        EXPECT_EQ(PermissionsViewGetPermissions(editor), c.read) << std::oct << c.mode;
        EXPECT_EQ(PermissionsViewGetMixed(editor), 0u);
    }
    EXPECT_EQ(gChanges, 0) << "setting from code tells nobody";
    PermissionsViewSetPermissions(editor, 04755);
    // The nib's controls are shown inside the view.
    for (SInt32 id : {1009, 1001, 1010, 1011})
        EXPECT_TRUE(ControlWidgetOf(Control(id))->isVisible()) << id;
    EXPECT_FALSE(SaveWindowPicture(window, "permissions-editor").empty());
}

TEST_F(Permissions, TypedOctalDigitsMoveOnlyTheBoxesOfTheirTriples) {
    // From a shown mode the field is emptied and the keys typed; every box
    // whose digit was not typed keeps its state.
    struct Case {
        UInt32 shown;
        const char *keys, *octal, *boxes;
    } cases[] = {
        {0755, "6", "6", "rw-r-xr-x"}, {0755, "64", "64", "rw-r--r-x"}, {0755, "640", "640", "rw-r-----"},
        {0, "7", "7", "rwx------"},    {0777, "70", "70", "rwx---rwx"}, {0644, "", "", "rw-r--r--"},
    };
    for (const Case& c : cases) {
        PermissionsViewSetPermissions(editor, c.shown);
        SetControlTextString(Control(1010), String255(""));
        gChanges = 0;
        TypeOctal(c.keys);
        EXPECT_EQ(Octal(), c.octal) << c.keys;
        EXPECT_EQ(Boxes(), c.boxes) << c.keys;
        EXPECT_EQ(Symbolic(), c.boxes) << c.keys << ": the symbolic text is the boxes'";
        EXPECT_EQ(gChanges, int(std::strlen(c.keys))) << c.keys << ": the owner hears of every key";
    }
    // Backspace and the arrows pass without a sound; deleting digits leaves
    // the boxes of the digits still there.
    PermissionsViewSetPermissions(editor, 0751);
    FocusOctal();
    UInt32 beeps = AlertSoundPlayCount();
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Backspace})
        QTest::keyClick(OctalWidget(), key);
    SettlePostedEvents();
    EXPECT_EQ(AlertSoundPlayCount(), beeps);
    EXPECT_EQ(Octal(), "75");
    EXPECT_EQ(Boxes(), "rwxr-x--x");
}

TEST_F(Permissions, TheOctalFieldRefusesWhatIsNoOctalDigitAndMendsPastedText) {
    PermissionsViewSetPermissions(editor, 0640);
    // A fourth digit (octal text of four digits is for the special bits,
    // which have no box here), 8, 9 and letters: refused, one beep each.
    UInt32 beeps = AlertSoundPlayCount();
    gChanges = 0;
    TypeOctal("4");
    TypeOctal("89a-");
    EXPECT_EQ(Octal(), "640");
    EXPECT_EQ(AlertSoundPlayCount(), beeps + 5);
    EXPECT_EQ(gChanges, 0);
    // With text selected a digit replaces it.
    ControlEditTextSelectionRec last{2, 3};
    SetControlData(Control(1010), kControlEditTextPart, kControlEditTextSelectionTag, sizeof last, &last);
    TypeOctal("4");
    EXPECT_EQ(Octal(), "644");
    EXPECT_EQ(Boxes(), "rw-r--r--");
    EXPECT_EQ(Symbolic(), "rw-r--r--");

    // Pasted into an empty field: three characters at most, anything that
    // is no digit 0 to 7 (line breaks and NULs too) becomes 7, one beep
    // when anything changed; the boxes follow the digits that are there.
    struct Paste {
        QString text;
        const char *kept, *boxes;
        bool beep;
    } pastes[] = {
        {"8a9x", "777", "rwxrwxrwx", true},   {"12345", "123", "--x-w--wx", true},
        {"6\r\n4", "677", "rw-rwxrwx", true}, {QString("5") + QChar(0) + "1", "571", "r-xrwx--x", true},
        {"75", "75", "rwxr-x--x", false},
    };
    for (const Paste& p : pastes) {
        SetControlTextString(Control(1010), String255(""));
        beeps = AlertSoundPlayCount();
        gChanges = 0;
        PasteOctal(p.text);
        EXPECT_EQ(Octal(), p.kept) << p.kept;
        EXPECT_EQ(Boxes(), p.boxes) << p.kept;
        EXPECT_EQ(AlertSoundPlayCount(), beeps + (p.beep ? 1 : 0)) << p.kept;
        EXPECT_GE(gChanges, 1) << p.kept;
    }
    // Pasting over a selected digit is mended the same way.
    ControlEditTextSelectionRec all{0, 3};
    SetControlData(Control(1010), kControlEditTextPart, kControlEditTextSelectionTag, sizeof all, &all);
    PasteOctal("644");
    EXPECT_EQ(Octal(), "644");
    EXPECT_EQ(Boxes(), "rw-r--r--");
}

TEST_F(Permissions, SeveralItemsShowMixedBoxesUntilTheUserSettlesThem) {
    PermissionsViewSetPermissions(editor, 0644);
    PermissionsViewSetMixed(editor, 0);
    EXPECT_EQ(Boxes(), "rw-r--r--") << "mask 0 changes nothing";
    EXPECT_EQ(Octal(), "644");
    PermissionsViewSetMixed(editor, 0022);
    EXPECT_EQ(Boxes(), "rw-r?-r?-");
    EXPECT_EQ(PermissionsViewGetMixed(editor), 0022u);
    EXPECT_EQ(PermissionsViewGetPermissions(editor), 0644u) << "a mixed box is no set bit";
    EXPECT_EQ(Octal(), "");
    EXPECT_EQ(Symbolic(), "");
    EXPECT_FALSE(SaveWindowPicture(window, "permissions-editor-mixed").empty());
    EXPECT_EQ(gChanges, 0);

    // A real click on a mixed box settles it and writes both texts again.
    QWidget* othersWrite = ControlWidgetOf(Control(1002));
    QTest::mouseClick(othersWrite, Qt::LeftButton, Qt::NoModifier, QPoint(6, othersWrite->height() / 2));
    SettlePostedEvents();
    EXPECT_EQ(gChanges, 1);
    EXPECT_EQ(PermissionsViewGetMixed(editor), 0020u);
    EXPECT_EQ(Boxes(), "rw-r?-rw-");
    EXPECT_EQ(Octal(), "646");
    EXPECT_EQ(Symbolic(), "rw-r--rw-");
    // A click on a set box clears it; Space on a focused box turns it too.
    QWidget* ownerWrite = ControlWidgetOf(Control(1008));
    QTest::mouseClick(ownerWrite, Qt::LeftButton, Qt::NoModifier, QPoint(6, ownerWrite->height() / 2));
    SettlePostedEvents();
    EXPECT_EQ(Octal(), "446");
    SetKeyboardFocus(window, Control(1007), kControlCheckBoxPart);
    QTest::keyClick(ControlWidgetOf(Control(1007)), Qt::Key_Space);
    SettlePostedEvents();
    EXPECT_EQ(gChanges, 3);
    EXPECT_EQ(Boxes(), "r-xr?-rw-");
    EXPECT_EQ(Octal(), "546");
    EXPECT_EQ(Symbolic(), "r-xr--rw-");
    // Typing the group's digit settles its mixed box too.
    SetControlTextString(Control(1010), String255(""));
    TypeOctal("56");
    EXPECT_EQ(Boxes(), "r-xrw-rw-");
    EXPECT_EQ(PermissionsViewGetMixed(editor), 0u);
}

TEST_F(Permissions, TheS3EditorChoosesOneCannedAccessOrNone) {
    HIViewRef s3 = nullptr;
    ASSERT_EQ(CreateMyHIView(kS3PermissionsViewClassID, s3), noErr);
    HIViewRef content = HIViewGetSuperview(editor);
    HIViewAddSubview(content, s3);
    HIRect frame{};
    HIViewGetFrame(s3, &frame);
    EXPECT_EQ(frame.size.width, 300);
    EXPECT_EQ(frame.size.height, 60);
    frame.origin = HIPoint{10, 170};
    HIViewSetFrame(s3, &frame);
    HIViewSetVisible(s3, true);
    HIViewRef box = Control(1020, s3), popup = Control(1021, s3);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(popup, nullptr);
    // The popup lists the canned names in the order of their indexes.
    MenuRef menu = GetControlPopupMenuHandle(popup);
    ASSERT_EQ(CountMenuItems(menu), 4);
    for (MenuItemIndex i = 1; i <= 4; ++i) {
        CFStringRef title = nullptr;
        CopyMenuItemTextAsCFString(menu, i, &title);
        SafeStr<255> text;
        CFStringToPascalString(title, text);
        if (title != nullptr)
            CFRelease(title);
        EXPECT_EQ(text.Str(), GetS3ACLName(i).Str());
        EXPECT_EQ(S3ACLIndex(text), i);
    }

    EXPECT_EQ(S3PermissionsViewGetACL(s3), 0) << "a new editor chooses none";
    EXPECT_EQ(GetControl32BitValue(box), 0);
    struct Case {
        SInt32 index, box;
    } cases[] = {{3, 1}, {1, 1}, {4, 1}, {0, 0}, {2, 1}};
    for (Case c : cases) {
        S3PermissionsViewSetACL(s3, c.index);
        EXPECT_EQ(GetControl32BitValue(box), c.box) << c.index;
        EXPECT_EQ(S3PermissionsViewGetACL(s3), c.index);
    }
    EXPECT_EQ(gChanges, 0);

    // From none, the user picks the first access with the keyboard: the box
    // is ticked and the owner told.
    S3PermissionsViewSetACL(s3, 0);
    SetKeyboardFocus(window, popup, kControlMenuPart);
    QTest::keyClick(ControlWidgetOf(popup), Qt::Key_Down);
    SettlePostedEvents();
    EXPECT_EQ(S3PermissionsViewGetACL(s3), 1);
    EXPECT_EQ(GetControl32BitValue(box), 1);
    EXPECT_EQ(gChanges, 1);
    QTest::keyClick(ControlWidgetOf(popup), Qt::Key_Down);
    SettlePostedEvents();
    EXPECT_EQ(S3PermissionsViewGetACL(s3), 2);
    EXPECT_EQ(gChanges, 2);
    // Unticking the box tells nobody and keeps the chosen access.
    QWidget* boxWidget = ControlWidgetOf(box);
    QTest::mouseClick(boxWidget, Qt::LeftButton, Qt::NoModifier, QPoint(6, boxWidget->height() / 2));
    SettlePostedEvents();
    EXPECT_EQ(GetControl32BitValue(box), 0);
    EXPECT_EQ(gChanges, 2);
    EXPECT_EQ(S3PermissionsViewGetACL(s3), 2);
    S3PermissionsViewSetACL(s3, 3);
    PermissionsViewSetMixed(editor, 0);
    EXPECT_FALSE(SaveWindowPicture(window, "s3-permissions-editor").empty());

    // The owner functions leave views of the other class alone.
    EXPECT_EQ(S3PermissionsViewGetACL(editor), 1);
    EXPECT_EQ(PermissionsViewGetPermissions(s3), 0u);
    EXPECT_EQ(PermissionsViewGetMixed(s3), 0u);
    PermissionsViewSetPermissions(s3, 0777);
    PermissionsViewSetMixed(s3, 0777);
    S3PermissionsViewSetACL(editor, 2);
    EXPECT_EQ(S3PermissionsViewGetACL(s3), 3);
    EXPECT_EQ(Boxes(), "---------");
    EXPECT_EQ(S3PermissionsViewGetACL(nullptr), 1);
    EXPECT_EQ(PermissionsViewGetPermissions(nullptr), 0u);

    // Screen readers hear each part by name.
    EXPECT_EQ(AccessibleName(editor), "Permissions");
    EXPECT_EQ(AccessibleName(Control(1009)), "Owner read");
    EXPECT_EQ(AccessibleName(Control(1005)), "Group write");
    EXPECT_EQ(AccessibleName(Control(1001)), "Others execute");
    EXPECT_EQ(AccessibleName(Control(1010)), "Octal:");
    EXPECT_EQ(AccessibleName(s3), "Access");
    EXPECT_EQ(AccessibleName(box), "Set the access:");
    // The pop-up is heard by its choice (as Qt names a combo box on Linux),
    // by its title while nothing is chosen.
    S3PermissionsViewSetACL(s3, 0);
    EXPECT_EQ(AccessibleName(popup), "Access");
}

TEST_F(Permissions, AnEditorWithoutItsNibIsNotMade) {
    std::string aside = nibPath + ".aside";
    std::filesystem::rename(nibPath, aside);
    HIViewRef view = nullptr;
    OSStatus modes = CreateMyHIView(kPermissionsViewClassID, view);
    OSStatus s3 = CreateMyHIView(kS3PermissionsViewClassID, view);
    std::filesystem::rename(aside, nibPath);
    EXPECT_EQ(modes, kIBCarbonRuntimeCantFindNibFile);
    EXPECT_EQ(s3, kIBCarbonRuntimeCantFindNibFile);
}

} // namespace
