// The preferences window and its panes as a user meets them: controls
// clicked in the window store their key at once for host "DEFAULT" (host
// entries kept) and show it again when the window is opened anew; values
// of the wrong type show as the default and stay in the store; the window
// sizes itself to the pane shown; every control is named and reached by
// Tab; and pictures to look at.
#include "windows/PreferencesWindow.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "app/ApplicationUtilities.h"
#include "app/WindowHooks.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/TransferModeSetting.h"
#include "protocols/engine/ProtocolEngine.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyToolbars.h"
#include "windows/IgnoredSheetWindow.h"
#include "windows/UploadPermissionsSheet.h"
#include "model/PermissionTexts.h"
#include "model/UploadPermissions.h"
#include "toolkit/modelviews/PermissionsView.h"
#include "model/FileConverterLookup.h"
#include "core/MyAEHelpers.h"
#include "core/MyDescriptors.h"
#include "windows/PreferencesTestSupport.h"
#include "windows/PreferencesView.h"
#include "TestSupport/TestSupport.h"
#include "app/CommandLineToolInstaller.h"
#include "core/MyChildProcesses.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QLineEdit>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kKeys[] = {"SendLISTDashA",
                             "IncludeAddressBookInBookmarksBar",
                             "IncludeRendezvousInBookmarksBar",
                             "DataBrowserReturnKeyOpens",
                             "DataBrowserEnterKeyOpens",
                             "AlwaysShowTabs",
                             "OpenFoldersInANewWindow",
                             "CommandOpensInANewTab",
                             "SelectFoldersAsCreated",
                             "UsePassive",
                             "PlaySounds",
                             "AutoShowHideTransfers",
                             "PostProcessDownloads",
                             "TransferMode",
                             "OverwriteUploadFolder",
                             "OverwriteUploadFile",
                             "OverwriteDownloadFolder",
                             "OverwriteDownloadFile",
                             "ConnectionsPerServer",
                             "DownloadsFolder",
                             "FileConverter",
                             "IgnoreInListings",
                             "IgnoreInTransfers",
                             "IgnoreInMirrors",
                             "FTPTLSNotForAnonymous",
                             "FTPTLSVerifyCertificates",
                             "HTTPSVerifyCertificates",
                             "RestoreLastSession",
                             "ShowVarnlodeMenu",
                             "AutoRemountNetDisks",
                             "MirrorDeleteFiles",
                             "EditWithBinary",
                             "DefaultUploadPermission",
                             "FTPUsesTLS",
                             "RemoteSFTPLineEndings",
                             "NewWindowsOpenWith",
                             "RemoveHistoryItemsAfter",
                             "MyDataBrowser com.tamvoro.varnlode.permissions"};

CFStringRef Key(const char* key) {
    return CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
}

void StoreRaw(const char* key, CFPropertyListRef value) {
    CFStringRef k = Key(key);
    CFPreferencesSetAppValue(k, value, kCFPreferencesCurrentApplication);
    CFRelease(k);
}

// The stored value as text: "true", "false", "none", or a description.
std::string Stored(const char* key, const char* host = nullptr) {
    CFStringRef k = Key(key);
    CFPropertyListRef value = CFPreferencesCopyAppValue(k, kCFPreferencesCurrentApplication);
    CFRelease(k);
    if (value != nullptr && host != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID()) {
        CFStringRef h = Key(host);
        CFPropertyListRef entry = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), h);
        CFRelease(h);
        if (entry != nullptr)
            CFRetain(entry);
        CFRelease(value);
        value = entry;
    }
    if (value == nullptr)
        return "none";
    std::string text = "other";
    if (CFGetTypeID(value) == CFBooleanGetTypeID())
        text = CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
    else if (CFGetTypeID(value) == CFStringGetTypeID())
        text = "\"" + PascalStringFromCFString(static_cast<CFStringRef>(value)).Str() + "\"";
    else if (CFGetTypeID(value) == CFArrayGetTypeID())
        text = "array";
    else if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        SInt64 n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &n);
        text = std::to_string(n);
    }
    CFRelease(value);
    return text;
}

HIViewRef Control(WindowRef window, SInt32 id) {
    HIViewRef control = nullptr;
    HIViewFindByID(HIViewGetRoot(window), HIViewID{kPreferencesSignature, id}, &control);
    return control;
}

std::string Title(WindowRef window) {
    CFStringRef title = nullptr;
    CopyWindowTitleAsCFString(window, &title);
    const std::string text = title != nullptr ? PascalStringFromCFString(title).Str() : "";
    if (title != nullptr)
        CFRelease(title);
    return text;
}

std::string Text(HIViewRef view) {
    CFStringRef text = HIViewCopyText(view);
    const std::string s = text != nullptr ? PascalStringFromCFString(text).Str() : "";
    if (text != nullptr)
        CFRelease(text);
    return s;
}

// What a user does to a control: a click on a check box (the pop-ups:
// PreferencesTestSupport.h).
void Click(HIViewRef control) {
    auto* button = qobject_cast<QAbstractButton*>(ControlWidgetOf(control));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2));
    SettlePostedEvents();
}

// Every control of the window a user can reach has a name a screen reader
// says.
void ExpectEveryControlNamed(QWidget* top) {
    ASSERT_NE(top, nullptr);
    for (QWidget* child : top->findChildren<QWidget*>()) {
        if (!(child->focusPolicy() & Qt::TabFocus) || !child->isVisibleTo(top) || !child->isEnabled())
            continue;
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(child);
        EXPECT_TRUE(access != nullptr && !access->text(QAccessible::Name).isEmpty())
            << child->metaObject()->className() << " at " << child->mapTo(top, QPoint(0, 0)).y();
    }
}

// The sheet shown on the window, nil when none.
WindowRef SheetOf(PreferencesWindow* window) {
    for (WindowRef w = FrontWindow(); w != nullptr; w = GetNextWindow(w)) {
        WindowRef parent = nullptr;
        if (GetSheetWindowParent(w, &parent) == noErr && parent == window->GetWindowRef())
            return w;
    }
    return nullptr;
}

class PreferencesWindowTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        UseTestAppearance();
        static const bool started = [] {
            RegisterPreferencesWindowStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        for (const char* key : kKeys)
            StoreRaw(key, nullptr);
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    }
    void TearDown() override {
        CloseWindow();
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        AlwaysShowTabsChangedHook = nullptr;
        RefreshBookmarksBarsHook = nullptr;
        UpdateHelperHook = nullptr;
        CopyFrontListingURLHook = nullptr;
        for (const char* key : kKeys)
            StoreRaw(key, nullptr);
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
    static PreferencesWindow* Open(MenuCommand pane) {
        HICommandExtended open{};
        open.attributes = kHICommandFromMenu;
        open.commandID = 'pref';
        EXPECT_TRUE(ProcessPreferencesCommand(open));
        PreferencesWindow* window = FindPreferencesWindow();
        if (window != nullptr && pane != 0) {
            HICommandExtended choose{};
            choose.commandID = pane;
            window->HandleCommand(choose, 0, 0);
        }
        SettlePostedEvents();
        return window;
    }
    static void CloseWindow() {
        if (PreferencesWindow* window = FindPreferencesWindow())
            window->Close();
        SettlePostedEvents();
        EXPECT_EQ(FindPreferencesWindow(), nullptr);
    }
    // Answers the next alert sheet with its default button, counting it.
    void ExpectAlert() {
        AnswerNextWait([this](QWidget* waiting, WindowRef) {
            alerts++;
            for (QAbstractButton* b : waiting->findChildren<QAbstractButton*>())
                if (b->isVisible()) {
                    b->click();
                    break;
                }
        });
    }
    int alerts = 0;
};

// Every control of the Listings and Tabs panes: off (or item 1) with no
// stored value, the key true after the user's change, shown again so in a
// new window, false after the change back.
TEST_F(PreferencesWindowTest, EachControlStoresItsKeyAtOnceAndShowsItWhenReopened) {
    struct Row {
        MenuCommand pane;
        SInt32 id;
        bool popup;
        const char* key;
        bool onByDefault = false; // the program's default
    };
    const Row rows[] = {
        {'Plis', 13, false, "IncludeAddressBookInBookmarksBar"},
        {'Plis', 14, false, "IncludeRendezvousInBookmarksBar"},
        {'Plis', 15, true, "DataBrowserReturnKeyOpens", true},
        {'Plis', 16, true, "DataBrowserEnterKeyOpens"},
        {'Pbok', 5, false, "AlwaysShowTabs"},
        {'Pbok', 2, false, "OpenFoldersInANewWindow"},
        {'Pbok', 3, false, "CommandOpensInANewTab"},
        {'Pbok', 4, false, "SelectFoldersAsCreated"},
        {'PTsf', 102, false, "UsePassive", true},
        {'PTsf', 105, false, "PlaySounds", true},
        {'PTsf', 118, false, "AutoShowHideTransfers"},
        {'PTsf', 119, false, "PostProcessDownloads"},
        {'PMir', 2, false, "AutoRemountNetDisks", true},
        {'PMir', 3, false, "MirrorDeleteFiles"},
        {'Ptls', 2, false, "FTPTLSNotForAnonymous", true},
        {'Ptls', 5, false, "FTPTLSVerifyCertificates", true},
        {'Ptls', 6, false, "HTTPSVerifyCertificates", true},
        {'PTra', 2, false, "EditWithBinary"},
        {'Pgnl', 6, false, "RestoreLastSession"},
        {'Pgnl', 7, false, "ShowVarnlodeMenu"},
    };
    int refreshes = 0;
    static int* refreshCount = nullptr;
    refreshCount = &refreshes;
    RefreshBookmarksBarsHook = [] { (*refreshCount)++; };
    static int helperUpdates = 0;
    helperUpdates = 0;
    UpdateHelperHook = [] { helperUpdates++; };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        PreferencesWindow* window = Open(row.pane);
        ASSERT_NE(window, nullptr);
        HIViewRef control = Control(window->GetWindowRef(), row.id);
        ASSERT_NE(control, nullptr);
        const bool on = row.onByDefault;
        // A Boolean pop-up shows false as its first item, true as its second.
        const auto shown = [&row](bool value) { return row.popup ? SInt32(value) + 1 : SInt32(value); };
        EXPECT_EQ(GetControl32BitValue(control), shown(on));
        if (row.popup)
            ChoosePopupItem(control, shown(!on));
        else
            Click(control);
        EXPECT_EQ(Stored(row.key), on ? "false" : "true");
        CloseWindow();
        window = Open(row.pane);
        control = Control(window->GetWindowRef(), row.id);
        EXPECT_EQ(GetControl32BitValue(control), shown(!on));
        if (row.popup)
            ChoosePopupItem(control, shown(on));
        else
            Click(control);
        EXPECT_EQ(Stored(row.key), on ? "true" : "false");
        CloseWindow();
    }
    // Each change of a bookmarks-bar option rebuilt the bars; each of the
    // tray icon's started or quit the helper.
    EXPECT_EQ(refreshes, 4);
    EXPECT_EQ(helperUpdates, 2);
}

// Turning "LIST -a" on tells the user each time; turning it off says
// nothing. A per-host entry of the key keeps its value: only "DEFAULT"
// changes.
// Every setting the window shows is a preference a script reads and sets,
// of its control's type, even without a factory default: what the script
// sets is what the program then reads, and a check box shows it.
TEST_F(PreferencesWindowTest, EveryShownSettingIsAScriptablePreferenceOfItsControlsType) {
    struct Row {
        MenuCommand pane;
        SInt32 id;
        const char* key;
        OSType type;
    };
    const Row rows[] = {
        {'Plis', 13, "IncludeAddressBookInBookmarksBar", kPrefTypeBoolean},
        {'Plis', 16, "DataBrowserEnterKeyOpens", kPrefTypeBoolean},
        {'Pbok', 2, "OpenFoldersInANewWindow", kPrefTypeBoolean},
        {'Pbok', 5, "AlwaysShowTabs", kPrefTypeBoolean},
        {'PTsf', 118, "AutoShowHideTransfers", kPrefTypeBoolean},
        {'PTsf', 107, "TransferMode", kPrefTypeNumber},
        {'PTsf', 114, "OverwriteUploadFolder", kPrefTypeNumber},
        {'PTsf', 117, "OverwriteDownloadFile", kPrefTypeNumber},
        {'PMir', 3, "MirrorDeleteFiles", kPrefTypeBoolean},
        {'Ptls', 2, "FTPTLSNotForAnonymous", kPrefTypeBoolean},
        {'Ptls', 3, "FTPUsesTLS", kPrefTypeNumber},
        {'PTra', 2, "EditWithBinary", kPrefTypeBoolean},
        {'PTra', 3, "RemoteSFTPLineEndings", kPrefTypeNumber},
        {'PTra', 4, "FileConverter", kPrefTypeString},
        {'Pgnl', 3, "NewWindowsOpenWith", kPrefTypeString},
        {'Pgnl', 4, "RemoveHistoryItemsAfter", kPrefTypeNumber},
        {'Pgnl', 6, "RestoreLastSession", kPrefTypeBoolean},
    };
    const String255 host("DEFAULT");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        PreferencesWindow* window = Open(row.pane);
        ASSERT_NE(window, nullptr);
        EXPECT_NE(Control(window->GetWindowRef(), row.id), nullptr) << "the window shows the setting";
        CloseWindow();
        const String255 name(row.key);
        AEDesc type, value;
        ASSERT_EQ(GetPrefProperty(name, kPrefPropType, type), noErr);
        OSType typeCode = 0;
        AEGetDescData(&type, &typeCode, sizeof typeCode);
        EXPECT_EQ(vltest::FourCharText(typeCode), vltest::FourCharText(row.type));
        AEDisposeDesc(&type);
        ASSERT_EQ(GetPrefProperty(name, kPrefPropContents, value), noErr) << "read before it was ever set";
        AEDisposeDesc(&value);
        AEDesc set;
        if (row.type == kPrefTypeBoolean) {
            ASSERT_EQ(MakeBooleanDesc(true, set), noErr);
            ASSERT_EQ(SetPrefProperty(name, kPrefPropContents, set), noErr);
            EXPECT_TRUE(GetPrefBoolean(host, name));
        } else if (row.type == kPrefTypeNumber) {
            ASSERT_EQ(MakeCompDesc(2, set), noErr);
            ASSERT_EQ(SetPrefProperty(name, kPrefPropContents, set), noErr);
            EXPECT_EQ(GetPrefInteger(host, name), 2);
        } else {
            ASSERT_EQ(MakeTextDesc(String255("com.tamvoro.varnlode.bookmarks"), set), noErr);
            ASSERT_EQ(SetPrefProperty(name, kPrefPropContents, set), noErr);
            String2502 text;
            GetPrefString(host, name, text);
            EXPECT_EQ(text.Str(), "com.tamvoro.varnlode.bookmarks");
        }
        AEDisposeDesc(&set);
        ASSERT_EQ(GetPrefProperty(name, kPrefPropContents, value), noErr);
        EXPECT_NE(AEGetDescDataSize(&value), 0);
        AEDisposeDesc(&value);
        if (row.type == kPrefTypeBoolean) {
            window = Open(row.pane);
            ASSERT_NE(window, nullptr);
            EXPECT_TRUE(GetControlBoolValue(Control(window->GetWindowRef(), row.id)));
            CloseWindow();
        }
    }
}

TEST_F(PreferencesWindowTest, ListDashAWarnsWhenTurnedOnAndKeepsHostEntries) {
    const void* keys[] = {CFSTR("DEFAULT"), CFSTR("ftp.example.com")};
    const void* values[] = {kCFBooleanFalse, kCFBooleanTrue};
    CFDictionaryRef perHost = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    StoreRaw("SendLISTDashA", perHost);
    CFRelease(perHost);
    PreferencesWindow* window = Open('Plis');
    ASSERT_NE(window, nullptr);
    window->Show();
    HIViewRef box = Control(window->GetWindowRef(), 3);
    EXPECT_EQ(GetControl32BitValue(box), 0);
    ExpectAlert();
    Click(box);
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(Stored("SendLISTDashA", "DEFAULT"), "true");
    EXPECT_EQ(Stored("SendLISTDashA", "ftp.example.com"), "true");
    Click(box);
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(Stored("SendLISTDashA", "DEFAULT"), "false");
    EXPECT_EQ(Stored("SendLISTDashA", "ftp.example.com"), "true");
    ExpectAlert();
    Click(box);
    EXPECT_EQ(alerts, 2);
}

// A preferences file with values of the wrong type: each control shows the
// default, and opening the pane leaves the stored values as they were.
TEST_F(PreferencesWindowTest, WrongTypeValuesShowTheDefaultAndStayInTheFile) {
    CFStringRef garbage = CFSTR("maybe");
    const void* one[] = {CFSTR("x")};
    CFArrayRef list = CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks);
    const void* keys[] = {CFSTR("DEFAULT")};
    const void* values[] = {list};
    CFDictionaryRef badDefault = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
    struct Row {
        MenuCommand pane;
        SInt32 id;
        const char* key;
        CFPropertyListRef value;
        SInt32 shown;
        const char* stored;
    };
    const Row rows[] = {
        {'Plis', 3, "SendLISTDashA", garbage, 0, "\"maybe\""},
        {'Plis', 15, "DataBrowserReturnKeyOpens", list, 2, "array"}, // opens by default
        {'Plis', 16, "DataBrowserEnterKeyOpens", badDefault, 1, "other"},
        {'Pbok', 5, "AlwaysShowTabs", list, 0, "array"},
        {'Pbok', 2, "OpenFoldersInANewWindow", garbage, 0, "\"maybe\""},
        {'PTra', 4, "FileConverter", list, 1, "array"},
    };
    for (const Row& row : rows)
        StoreRaw(row.key, row.value);
    CFRelease(badDefault);
    CFRelease(list);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        PreferencesWindow* window = Open(row.pane);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(GetControl32BitValue(Control(window->GetWindowRef(), row.id)), row.shown);
        CloseWindow();
        EXPECT_EQ(Stored(row.key), row.stored);
    }
}

// The Tabs pane's descriptions follow the folder-opening choices at once;
// the tab-bar choice goes to the open windows and leaves them alone.
TEST_F(PreferencesWindowTest, TabsPaneDescribesTheGesturesAndAppliesTheTabBarAtOnce) {
    static std::optional<Boolean> applied;
    applied.reset();
    AlwaysShowTabsChangedHook = [](Boolean show) { applied = show; };
    PreferencesWindow* window = Open('Pbok');
    ASSERT_NE(window, nullptr);
    WindowRef w = window->GetWindowRef();
    auto expected = [] {
        CFStringRef texts[10] = {};
        CopyOpenBehaviourHelpTexts(texts);
        std::vector<std::string> all;
        for (CFStringRef t : texts) {
            all.push_back(t != nullptr ? PascalStringFromCFString(t).Str() : "");
            if (t != nullptr)
                CFRelease(t);
        }
        return all;
    };
    auto shown = [&] {
        std::vector<std::string> all;
        for (SInt32 id = 100; id < 110; id++)
            all.push_back(Text(Control(w, id)));
        return all;
    };
    const std::vector<std::string> before = shown();
    EXPECT_EQ(before, expected());
    EXPECT_FALSE(before[1].empty());
    Click(Control(w, 2));
    EXPECT_EQ(shown(), expected());
    EXPECT_NE(shown(), before);
    Click(Control(w, 5));
    ASSERT_TRUE(applied.has_value());
    EXPECT_TRUE(*applied);
    EXPECT_EQ(shown(), expected());
    Click(Control(w, 5));
    EXPECT_FALSE(*applied);
}

// A check-box command that comes from a menu, not from the control, stores
// nothing.
TEST_F(PreferencesWindowTest, ACheckBoxCommandFromAMenuStoresNothing) {
    PreferencesWindow* window = Open('Pbok');
    ASSERT_NE(window, nullptr);
    PreferencesView* pane = window->CurrentPane();
    ASSERT_NE(pane, nullptr);
    SetControl32BitValue(Control(window->GetWindowRef(), 4), 1);
    HICommandExtended command{};
    command.attributes = kHICommandFromMenu;
    command.commandID = 'Sfac';
    EXPECT_TRUE(pane->HandleCommand(command, 0, 0));
    EXPECT_EQ(Stored("SelectFoldersAsCreated"), "none");
}

// The window shows one pane, sized to it: its top-left corner and width
// stay, the pane's item is marked and named in the title; choosing the
// pane shown rebuilds nothing; a new window opens on General.
TEST_F(PreferencesWindowTest, TheWindowSizesItselfToThePaneAndMarksItsItem) {
    PreferencesWindow* window = Open(0);
    ASSERT_NE(window, nullptr);
    window->Show();
    SettlePostedEvents();
    WindowRef w = window->GetWindowRef();
    EXPECT_EQ(Title(w), "Preferences - General");
    HICommandExtended choose{};
    choose.commandID = 'Plis';
    window->HandleCommand(choose, 0, 0);
    SettlePostedEvents();
    EXPECT_EQ(Title(w), "Preferences - Listings");
    PreferencesView* listings = window->CurrentPane();
    ASSERT_NE(listings, nullptr);
    auto paneHeight = [&] {
        HIRect frame{};
        window->CurrentPane()->GetFrame(frame);
        EXPECT_EQ(frame.origin.y, 0);
        return frame.size.height;
    };
    EXPECT_EQ(window->GetContentBounds().size.height, paneHeight());
    const HIRect before = window->GetStructureBounds();

    window->HandleCommand(choose, 0, 0);
    EXPECT_EQ(window->CurrentPane(), listings);

    choose.commandID = 'Pbok';
    window->HandleCommand(choose, 0, 0);
    SettlePostedEvents();
    EXPECT_EQ(Title(w), "Preferences - Tabs");
    EXPECT_NE(window->CurrentPane(), listings);
    const HIRect after = window->GetStructureBounds();
    EXPECT_EQ(after.origin.x, before.origin.x);
    EXPECT_EQ(after.origin.y, before.origin.y);
    EXPECT_EQ(after.size.width, before.size.width);
    EXPECT_EQ(window->GetContentBounds().size.height, paneHeight());
    EXPECT_NE(after.size.height, before.size.height);

    HIToolbarRef toolbar = nullptr;
    ASSERT_TRUE(MyGetWindowToolbar(w, toolbar));
    for (const char* id :
         {"com.tamvoro.varnlode.general", "com.tamvoro.varnlode.listings", "com.tamvoro.varnlode.tabs"}) {
        HIToolbarItemRef item = nullptr;
        ASSERT_TRUE(FindToolbarItemByIdentifier(toolbar, String255(id), item)) << id;
        OptionBits attributes = 0;
        HIToolbarItemGetAttributes(item, &attributes);
        EXPECT_EQ((attributes & kHIToolbarItemSelected) != 0, std::string(id).ends_with("tabs")) << id;
    }
    CloseWindow();
    window = Open(0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Title(window->GetWindowRef()), "Preferences - General");
}

// Every control a user can reach has a name a screen reader says, and Tab
// goes through them all, in each pane.
TEST_F(PreferencesWindowTest, EveryControlIsNamedAndTabReachesEach) {
    for (MenuCommand pane : {MenuCommand('Plis'), MenuCommand('Pbok'), MenuCommand('PTsf'),
                             MenuCommand('PMir'), MenuCommand('Ptls'), MenuCommand('PTra'),
                             MenuCommand('PHlp'), MenuCommand('PAdv'), MenuCommand('Pprm')}) {
        PreferencesWindow* window = Open(pane);
        ASSERT_NE(window, nullptr);
        window->Show();
        QWidget* top = WindowWidgetOf(window->GetWindowRef());
        ASSERT_NE(top, nullptr);
        QApplication::setActiveWindow(top);
        SettlePostedEvents();
        QList<QWidget*> reachable;
        for (QWidget* child : top->findChildren<QWidget*>()) {
            if (!(child->focusPolicy() & Qt::TabFocus) || !child->isVisibleTo(top) || !child->isEnabled())
                continue;
            QAccessibleInterface* access = QAccessible::queryAccessibleInterface(child);
            EXPECT_TRUE(access != nullptr && !access->text(QAccessible::Name).isEmpty())
                << child->metaObject()->className() << " at " << child->mapTo(top, QPoint(0, 0)).y();
            if (qobject_cast<QAbstractButton*>(child) || qobject_cast<QComboBox*>(child))
                reachable << child;
        }
        // Advanced and Permissions may offer one button only: the others
        // wait for an installed tool or pkexec, or for a selected rule.
        EXPECT_GE(reachable.size(), pane == 'PAdv' || pane == 'Pprm' ? 1 : 2);
        QSet<QWidget*> reached;
        reachable.first()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < reachable.size() * 2 + 4; i++) {
            if (QApplication::focusWidget() != nullptr)
                reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : top,
                            Qt::Key_Tab);
        }
        for (QWidget* child : reachable)
            EXPECT_TRUE(reached.contains(child)) << child->metaObject()->className();
        CloseWindow();
    }
}

// Pictures for a person to look at: each pane, with some settings on.
TEST_F(PreferencesWindowTest, Screenshots) {
    SetPrefBoolean(String255("DEFAULT"), String255("IncludeRendezvousInBookmarksBar"), true);
    SetPrefBoolean(String255("DEFAULT"), String255("DataBrowserReturnKeyOpens"), true);
    SetPrefBoolean(String255("DEFAULT"), String255("OpenFoldersInANewWindow"), true);
    SetPrefBoolean(String255("DEFAULT"), String255("UsePassive"), true);
    SetPrefInteger(String255("DEFAULT"), String255("TransferMode"), 2);
    setenv("ftp_proxy", "ftp://proxy.example.net:2121", 1);
    for (auto [pane, name] : {std::pair{MenuCommand('Pgnl'), "preferences-general"},
                              std::pair{MenuCommand('Plis'), "preferences-listings"},
                              std::pair{MenuCommand('Pbok'), "preferences-tabs"},
                              std::pair{MenuCommand('PTsf'), "preferences-transfers"},
                              std::pair{MenuCommand('PMir'), "preferences-mirroring"},
                              std::pair{MenuCommand('Ptls'), "preferences-security"},
                              std::pair{MenuCommand('PTra'), "preferences-translation"},
                              std::pair{MenuCommand('PHlp'), "preferences-helpers"},
                              std::pair{MenuCommand('PAdv'), "preferences-advanced"}}) {
        PreferencesWindow* window = Open(pane);
        ASSERT_NE(window, nullptr);
        window->Show();
        SettlePostedEvents();
        EXPECT_FALSE(SaveWidgetPictures(WindowWidgetOf(window->GetWindowRef()), name).empty());
        CloseWindow();
    }
    unsetenv("ftp_proxy");
}

// The numbered pop-ups of the General, Transfers, Security and Translation panes:
// what each shows for a stored value (out of
// range or of the wrong type too: the default), and what choosing an item
// stores. The transfer mode takes effect at once.
TEST_F(PreferencesWindowTest, PopupsMapTheirItemsToTheStoredValues) {
    struct Row {
        MenuCommand pane;
        SInt32 id;
        const char* key;
        std::optional<SInt64> stored; // none: a string of garbage
        SInt32 shown;
        SInt32 chosen;
        const char* storedAfter;
    };
    const Row rows[] = {
        {'PTsf', 107, "TransferMode", 7, 3, 2, "1"},
        {'PTsf', 107, "TransferMode", -1, 1, 3, "2"},
        {'PTsf', 107, "TransferMode", std::nullopt, 1, 2, "1"},
        {'PTsf', 114, "OverwriteUploadFolder", 9, 1, 3, "3"},
        {'PTsf', 115, "OverwriteUploadFile", 4, 4, 2, "2"},
        {'PTsf', 116, "OverwriteDownloadFolder", 5, 1, 4, "2"},
        {'PTsf', 116, "OverwriteDownloadFolder", 4, 3, 2, "3"},
        {'PTsf', 117, "OverwriteDownloadFile", 2, 5, 3, "5"},
        {'PTsf', 117, "OverwriteDownloadFile", std::nullopt, 1, 4, "4"},
        {'PTsf', 122, "ConnectionsPerServer", 4, 4, 3, "3"},
        {'PTsf', 122, "ConnectionsPerServer", 0, 2, 1, "1"},
        {'PTsf', 122, "ConnectionsPerServer", 40, 10, 10, "10"},
        {'PTsf', 122, "ConnectionsPerServer", std::nullopt, 2, 6, "6"},
        {'Ptls', 3, "FTPUsesTLS", 0, 1, 2, "2"},
        {'Ptls', 3, "FTPUsesTLS", 3, 3, 1, "1"},
        {'Ptls', 4, "FTPTLSSecures", 9, 3, 4, "4"},
        {'Ptls', 4, "FTPTLSSecures", std::nullopt, 3, 1, "1"},
        {'PTra', 3, "RemoteSFTPLineEndings", 4, 2, 3, "3"},
        {'PTra', 3, "RemoteSFTPLineEndings", 1, 1, 2, "2"},
        {'Pgnl', 4, "RemoveHistoryItemsAfter", 3600, 0, 5, "31536000"},
        {'Pgnl', 4, "RemoveHistoryItemsAfter", 30758400, 5, 1, "86400"},
        {'Pgnl', 4, "RemoveHistoryItemsAfter", 0, 7, 1, "86400"},
        {'Pgnl', 4, "RemoveHistoryItemsAfter", 604800, 2, 7, "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + (row.stored ? std::to_string(*row.stored) : "garbage"));
        if (row.stored) {
            CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &*row.stored);
            StoreRaw(row.key, n);
            CFRelease(n);
        } else {
            StoreRaw(row.key, CFSTR("lots"));
        }
        PreferencesWindow* window = Open(row.pane);
        ASSERT_NE(window, nullptr);
        HIViewRef popup = Control(window->GetWindowRef(), row.id);
        EXPECT_EQ(GetControl32BitValue(popup), row.shown);
        ChoosePopupItem(popup, row.chosen);
        EXPECT_EQ(GetControl32BitValue(popup), row.chosen);
        EXPECT_EQ(Stored(row.key, "DEFAULT") != "none" ? Stored(row.key, "DEFAULT") : Stored(row.key),
                  row.storedAfter);
        if (row.pane == 'PTsf' && row.id == 107) {
            EXPECT_EQ(GetTransferMode(), row.chosen - 1);
        }
        if (row.pane == 'PTsf' && row.id == 122) {
            EXPECT_EQ(ConnectionsPerServer(String255("fDN ftp://any.test/f")), row.chosen)
                << "the engine counts with the new number at once";
        }
        CloseWindow();
    }
}

// The downloads folder: the pop-up names the folder; choosing another in
// the sheet stores it and names it; cancelling changes nothing.
TEST_F(PreferencesWindowTest, TheDownloadsFolderIsChosenInASheet) {
    const QString chosen = QDir::home().filePath("Fetched here");
    ASSERT_TRUE(QDir().mkpath(chosen));
    PreferencesWindow* window = Open('PTsf');
    ASSERT_NE(window, nullptr);
    window->Show();
    SettlePostedEvents();
    HIViewRef popup = Control(window->GetWindowRef(), 106);
    auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(popup));
    ASSERT_NE(combo, nullptr);
    const QString before = combo->itemText(0);
    EXPECT_FALSE(before.isEmpty());

    AnswerNextWait([](QWidget* waiting, WindowRef) {
        auto* files = waiting->findChild<QFileDialog*>();
        ASSERT_NE(files, nullptr);
        files->reject();
    });
    ChoosePopupItem(popup, 3);
    EXPECT_EQ(combo->itemText(0), before);
    EXPECT_EQ(GetControl32BitValue(popup), 1);
    EXPECT_EQ(Stored("DownloadsFolder"), "none");

    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* files = waiting->findChild<QFileDialog*>();
        ASSERT_NE(files, nullptr);
        files->setDirectory(QDir::homePath());
        files->selectFile(chosen);
        QMetaObject::invokeMethod(files, "accept");
    });
    ChoosePopupItem(popup, 3);
    SettlePostedEvents();
    EXPECT_EQ(combo->itemText(0).toStdString(), "Fetched here");
    EXPECT_EQ(GetControl32BitValue(popup), 1);
    EXPECT_NE(Stored("DownloadsFolder"), "none");
    CloseWindow();
    window = Open('PTsf');
    combo = qobject_cast<QComboBox*>(ControlWidgetOf(Control(window->GetWindowRef(), 106)));
    EXPECT_EQ(combo->itemText(0).toStdString(), "Fetched here");
}

// The proxies are the environment's: the pane says so and names them.
TEST_F(PreferencesWindowTest, TheTransfersPaneShowsTheEnvironmentsProxies) {
    setenv("ftp_proxy", "ftp://proxy.example.net:2121", 1);
    setenv("https_proxy", "http://secure.example.net:3128", 1);
    PreferencesWindow* window = Open('PTsf');
    ASSERT_NE(window, nullptr);
    const std::string text = Text(Control(window->GetWindowRef(), 120));
    unsetenv("ftp_proxy");
    unsetenv("https_proxy");
    EXPECT_NE(text.find("environment"), std::string::npos) << text;
    EXPECT_NE(text.find("proxy.example.net:2121"), std::string::npos) << text;
    EXPECT_NE(text.find("secure.example.net:3128"), std::string::npos) << text;
    EXPECT_NE(text.find("web: none"), std::string::npos) << text;
}

// What a new window opens with: the older "new connection" shows as the
// new listing and is written back in today's form only when chosen.
TEST_F(PreferencesWindowTest, NewWindowsOpenWithReadsTheOlderNameAndWritesTheNewOne) {
    struct Row {
        const char* stored;
        SInt32 shown;
        SInt32 chosen;
        const char* storedAfter;
    };
    const Row rows[] = {
        {"com.tamvoro.varnlode.newconnection", 3, 3, "\"com.tamvoro.varnlode.newlisting\""},
        {"com.tamvoro.varnlode.bookmarks", 2, 1, "\"com.tamvoro.varnlode.listing\""},
        {"somewhere else", 1, 2, "\"com.tamvoro.varnlode.bookmarks\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        CFStringRef value = Key(row.stored);
        StoreRaw("NewWindowsOpenWith", value);
        CFRelease(value);
        PreferencesWindow* window = Open('Pgnl');
        ASSERT_NE(window, nullptr);
        HIViewRef popup = Control(window->GetWindowRef(), 3);
        EXPECT_EQ(GetControl32BitValue(popup), row.shown);
        EXPECT_EQ(Stored("NewWindowsOpenWith"), "\"" + std::string(row.stored) + "\"");
        ChoosePopupItem(popup, row.chosen);
        std::string after = Stored("NewWindowsOpenWith", "DEFAULT");
        EXPECT_EQ(after != "none" ? after : Stored("NewWindowsOpenWith"), row.storedAfter);
        CloseWindow();
    }
}

// The desktop's program for a scheme, as xdg-mime tells it.
std::string DesktopDefault(const char* scheme) {
    const std::string command = std::string("xdg-mime query default x-scheme-handler/") + scheme;
    std::string answer;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            answer += buffer;
        pclose(pipe);
    }
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

// The user's lists of defaults, where xdg-mime records a scheme's program.
std::string DefaultsLists() {
    const QDir config(qEnvironmentVariable("XDG_CONFIG_HOME")), data(qEnvironmentVariable("XDG_DATA_HOME"));
    std::string all;
    for (const QString& file : {config.filePath("mimeapps.list"), data.filePath("applications/mimeapps.list"),
                                data.filePath("applications/defaults.list")})
        all += "[" + file.toStdString() + "]\n" + vltest::ReadWholeFile(file.toStdString()) + "\n";
    return all;
}

// The lines that one text has and the other has not, either way.
std::vector<std::string> ChangedLines(const std::string& before, const std::string& after) {
    auto lines = [](const std::string& text) {
        std::vector<std::string> all;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        std::sort(all.begin(), all.end());
        return all;
    };
    const std::vector<std::string> a = lines(before), b = lines(after);
    std::vector<std::string> changed;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(changed));
    return changed;
}

// Opening the General pane changes no scheme's program; ticking a scheme
// makes the program its handler, that scheme alone; unticking hands it to
// the other program the desktop has for it. Each question to xdg-mime runs
// a script of some fifty programs: it is asked about every scheme once, and
// what stays unchanged is then seen in the lists it reads.
TEST_F(PreferencesWindowTest, URLHandlersChangeOnlyForTheSchemeTheUserTicks) {
    const QString apps = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("applications");
    ASSERT_TRUE(QDir().mkpath(apps));
    auto writeEntry = [&](const char* name, const char* types) {
        QFile file(apps + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[Desktop Entry]\nType=Application\nName=") + name +
                   "\nExec=true %u\nMimeType=" + types + "\n");
    };
    writeEntry("varnlode.desktop", "x-scheme-handler/ftp;x-scheme-handler/sftp;");
    writeEntry("otherclient.desktop", "x-scheme-handler/ftp;x-scheme-handler/sftp;");
    ASSERT_EQ(system("xdg-mime default otherclient.desktop x-scheme-handler/ftp x-scheme-handler/sftp"), 0);
    std::vector<std::string> before;
    for (const char* scheme : kVarnlodeURLSchemes)
        before.push_back(DesktopDefault(scheme));
    ASSERT_EQ(before[0], "otherclient.desktop");
    ASSERT_EQ(before[1], "otherclient.desktop");
    const std::string lists = DefaultsLists();

    PreferencesWindow* window = Open('Pgnl');
    ASSERT_NE(window, nullptr);
    WindowRef w = window->GetWindowRef();
    EXPECT_EQ(DefaultsLists(), lists);
    for (size_t i = 0; i < std::size(kVarnlodeURLSchemes); i++) {
        // Ticked where the desktop already has the program for the scheme.
        EXPECT_EQ(GetControl32BitValue(Control(w, 20 + SInt32(i))), SInt32(before[i] == "varnlode.desktop"))
            << kVarnlodeURLSchemes[i];
    }
    Click(Control(w, 21)); // sftp
    EXPECT_EQ(DesktopDefault("sftp"), "varnlode.desktop");
    EXPECT_EQ(GetControl32BitValue(Control(w, 21)), 1);
    const std::vector<std::string> changed = ChangedLines(lists, DefaultsLists());
    EXPECT_FALSE(changed.empty());
    for (const std::string& line : changed)
        EXPECT_EQ(line.rfind("x-scheme-handler/sftp=", 0), 0u) << line;
    CloseWindow();
    window = Open('Pgnl');
    w = window->GetWindowRef();
    EXPECT_EQ(GetControl32BitValue(Control(w, 21)), 1);
    Click(Control(w, 21));
    EXPECT_EQ(DesktopDefault("sftp"), "otherclient.desktop");
    EXPECT_EQ(GetControl32BitValue(Control(w, 21)), 0);
    QFile::remove(apps + "/varnlode.desktop");
    QFile::remove(apps + "/otherclient.desktop");
    QFile::remove(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("mimeapps.list"));
}

// The Advanced pane installs varnlode-tool for the user as a link, says so
// in an alert and in its status line, and removes only that link; the
// install for every user is offered only where pkexec is, and the status
// line says when it is not.
TEST_F(PreferencesWindowTest, TheAdvancedPaneInstallsTheToolForTheUser) {
    namespace fs = std::filesystem;
    const std::string link = UserToolLinkPath();
    fs::remove_all(fs::path(link).parent_path());
    PreferencesWindow* window = Open('PAdv');
    ASSERT_NE(window, nullptr);
    window->Show();
    SettlePostedEvents();
    WindowRef w = window->GetWindowRef();
    EXPECT_NE(Text(Control(w, 5)).find("not installed for you"), std::string::npos) << Text(Control(w, 5));
    EXPECT_FALSE(IsControlEnabled(Control(w, 4)));
    EXPECT_EQ(IsControlEnabled(Control(w, 3)), FindPkexec() != nullptr);
    if (FindPkexec() == nullptr) {
        EXPECT_NE(Text(Control(w, 5)).find("needs pkexec"), std::string::npos) << Text(Control(w, 5));
    }

    ExpectAlert();
    Click(Control(w, 2));
    EXPECT_EQ(alerts, 1);
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).filename(), "varnlode-tool");
    EXPECT_NE(Text(Control(w, 5)).find("is installed for you"), std::string::npos) << Text(Control(w, 5));
    EXPECT_TRUE(IsControlEnabled(Control(w, 4)));

    Click(Control(w, 4));
    EXPECT_EQ(alerts, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(IsControlEnabled(Control(w, 4)));

    // A program of the user's own at that name: the failure says so and
    // the program stays.
    {
        std::FILE* file = std::fopen(link.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("#!/bin/sh\n", file);
        std::fclose(file);
    }
    ExpectAlert();
    Click(Control(w, 2));
    EXPECT_EQ(alerts, 2);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    fs::remove_all(fs::path(link).parent_path());
}

// What the ignore-list sheet says of a list: each line compiles on its
// own (the first that does not is named), the list is tried on the test
// name, and a list that leaves out every sample name cannot be stored.
// Hostile patterns end with an answer.
TEST_F(PreferencesWindowTest, TheIgnoreListIsCheckedLineByLine) {
    struct Row {
        const char* patterns;
        const char* name;
        bool valid;
        const char* says; // part of the outcome
    };
    const Row rows[] = {
        {"", "varnlode.txt", true, "is shown in listings"},
        {"^\\.", "varnlode.txt", true, "is shown in listings"},
        {"^\\.\n~$", ".profile", true, "is left out"},
        {"\\.txt$", "varnlode.txt", true, "is left out"},
        {"^\\.\n(unclosed\n~$", "x", false, "Line 2 "},
        {"[z-a]", "x", false, "Line 1 "},
        {"\\", "x", false, "Line 1 "},
        {".*", "x", false, "every name"},
        {"^\\.\r\nfoo|", "x", false, "every name"},
        {"(?C1)never", "x", true, "is shown"},
        {"\\x{110000}", "x", false, "Line 1 "},
        {"(a+)+$", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!", true, ""},
        {"(a|a)*(a|a)*(a|a)*(a|a)*(a|a)*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.patterns);
        std::string outcome;
        const Boolean valid =
            DescribeIgnoreList(String2502(row.patterns), kIgnoreListings, String255(row.name), outcome);
        EXPECT_FALSE(outcome.empty());
        // A run the matcher gives up on is refused, never taken as a match.
        if (outcome.find("took too long") != std::string::npos) {
            EXPECT_FALSE(valid);
            continue;
        }
        EXPECT_EQ(bool(valid), row.valid) << outcome;
        EXPECT_NE(outcome.find(row.says), std::string::npos) << outcome;
    }
    // Deep nesting is refused by the compiler, not by a crash.
    std::string deep(3000, '(');
    deep += "a" + std::string(3000, ')');
    std::string outcome;
    EXPECT_FALSE(DescribeIgnoreList(String2502(deep), kIgnoreTransfers, String255("a"), outcome));
    // The unmatched name's text follows the list's kind.
    DescribeIgnoreList(String2502("^x$"), kIgnoreMirrors, String255("y"), outcome);
    EXPECT_NE(outcome.find("mirrored"), std::string::npos) << outcome;
}

// The sheet as a user meets it, from each pane's button: the stored list
// shown, OK enabled only for a list that may be stored, OK storing it with
// LF line ends for host DEFAULT, Cancel storing nothing even after the
// built-in default was put back; and pictures of the sheet.
TEST_F(PreferencesWindowTest, TheIgnoreListSheetEditsEachList) {
    struct Row {
        MenuCommand pane;
        SInt32 button;
        const char* key;
    };
    const Row rows[] = {
        {'Plis', 17, "IgnoreInListings"},
        {'PTsf', 121, "IgnoreInTransfers"},
        {'PMir', 4, "IgnoreInMirrors"},
    };
    auto sheetOf = SheetOf;
    auto field = [](WindowRef sheet, SInt32 id) {
        HIViewRef control = nullptr;
        HIViewFindByID(HIViewGetRoot(sheet), HIViewID{kIgnoredSignature, id}, &control);
        return control;
    };
    auto type = [&](WindowRef sheet, const char* text) {
        QWidget* edit = ControlWidgetOf(field(sheet, kIgnoredPatternField));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        for (const char* c = text; *c != 0; c++) {
            if (*c == '\n')
                QTest::keyClick(edit, Qt::Key_Return);
            else
                QTest::keyClicks(edit, QString(QChar(*c)));
        }
        SettlePostedEvents();
    };
    auto press = [&](WindowRef sheet, SInt32 id) {
        auto* button = qobject_cast<QAbstractButton*>(ControlWidgetOf(field(sheet, id)));
        ASSERT_NE(button, nullptr);
        button->click();
        SettlePostedEvents();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        StoreRaw(row.key, CFSTR("^old$"));
        PreferencesWindow* window = Open(row.pane);
        ASSERT_NE(window, nullptr);
        window->Show();
        SettlePostedEvents();
        Click(Control(window->GetWindowRef(), row.button));
        WindowRef sheet = sheetOf(window);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(Text(field(sheet, kIgnoredPatternField)), "^old$");
        EXPECT_EQ(Text(field(sheet, kIgnoredTestName)), "varnlode.txt");
        EXPECT_TRUE(IsControlEnabled(field(sheet, kIgnoredOKButton)));

        type(sheet, "^\\.\n(bad");
        EXPECT_FALSE(IsControlEnabled(field(sheet, kIgnoredOKButton)));
        EXPECT_NE(Text(field(sheet, kIgnoredOutcome)).find("Line 2"), std::string::npos);
        type(sheet, "^\\.\n~$");
        EXPECT_TRUE(IsControlEnabled(field(sheet, kIgnoredOKButton)));
        if (row.pane == 'Plis') {
            EXPECT_FALSE(SaveWidgetPictures(WindowWidgetOf(sheet), "preferences-ignore-sheet").empty());
            ExpectEveryControlNamed(WindowWidgetOf(sheet));
        }
        press(sheet, kIgnoredOKButton);
        EXPECT_EQ(sheetOf(window), nullptr);
        const std::string stored =
            Stored(row.key, "DEFAULT") != "none" ? Stored(row.key, "DEFAULT") : Stored(row.key);
        EXPECT_EQ(stored, "\"^\\.\n~$\"");

        // The built-in default, then Cancel: nothing stored.
        Click(Control(window->GetWindowRef(), row.button));
        sheet = sheetOf(window);
        ASSERT_NE(sheet, nullptr);
        press(sheet, 7);
        String2502 builtIn;
        GetPrefString(String255("VARNLODE-DEFAULT"), String255(row.key), builtIn);
        EXPECT_EQ(Text(field(sheet, kIgnoredPatternField)), builtIn.Str());
        press(sheet, 9);
        EXPECT_EQ(sheetOf(window), nullptr);
        const std::string after =
            Stored(row.key, "DEFAULT") != "none" ? Stored(row.key, "DEFAULT") : Stored(row.key);
        EXPECT_EQ(after, stored);
        CloseWindow();
        StoreRaw(row.key, nullptr);
    }
}

// The file-converter pop-up: the converter the program ships (Tollbinder,
// in the bundle's FileConverters folder) and the user's converters by
// name, a path or a chain as one item of its own, each selected when the preference names
// it; picking an item stores its value, "Choose…" stores the program
// chosen, and a cancel stores nothing.
TEST_F(PreferencesWindowTest, TheConverterPopupListsAndStoresTheConverters) {
    namespace fs = std::filesystem;
    FileSpec folderSpec;
    ASSERT_EQ(GetUserFileConvertersFolder(folderSpec), noErr);
    char path[1024];
    ASSERT_EQ(FileRefToPath(folderSpec, path), noErr);
    const fs::path folder(path);
    for (const char* name : {"rot13", "b64", ".hidden"})
        if (std::FILE* f = std::fopen((folder / name).c_str(), "w"))
            std::fclose(f);
    fs::create_directories(folder / "not-a-converter");
    const fs::path elsewhere = fs::path(getenv("HOME")) / "tools" / "unpack";
    fs::create_directories(elsewhere.parent_path());
    if (std::FILE* f = std::fopen(elsewhere.c_str(), "w"))
        std::fclose(f);
    auto items = [](HIViewRef popup) {
        std::vector<std::string> all;
        auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(popup));
        for (int i = 0; combo != nullptr && i < combo->count(); i++)
            all.push_back(combo->itemText(i).toStdString());
        return all;
    };
    struct Row {
        std::string stored;
        const char* shown; // the selected item's text
        int pick;          // item picked then (0: none)
        const char* after;
    };
    const Row rows[] = {
        {"", "None", 5, "\"b64\""},
        {"rot13", "rot13", 1, "\"\""},
        {elsewhere.string(), "unpack", 6, "\"rot13\""},
        {"rot13,b64", "rot13,b64", 0, ""},
        {"missing", "None", 0, ""},
        {"Tollbinder", "Tollbinder", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        CFStringRef value = Key(row.stored.c_str());
        StoreRaw("FileConverter", value);
        CFRelease(value);
        PreferencesWindow* window = Open('PTra');
        ASSERT_NE(window, nullptr);
        HIViewRef popup = Control(window->GetWindowRef(), 4);
        const std::vector<std::string> shown = items(popup);
        ASSERT_GE(shown.size(), 7u);
        EXPECT_EQ(shown[0], "None");
        EXPECT_EQ(shown[2], "Tollbinder");
        EXPECT_EQ(shown[4], "b64");
        EXPECT_EQ(shown[5], "rot13");
        EXPECT_EQ(std::count(shown.begin(), shown.end(), ".hidden"), 0);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "not-a-converter"), 0);
        EXPECT_EQ(shown.back(), "Choose…");
        EXPECT_EQ(shown[size_t(GetControl32BitValue(popup) - 1)], row.shown);
        if (row.pick != 0) {
            // Picked from the open list, as a click on the item does.
            auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(popup));
            ASSERT_NE(combo, nullptr);
            combo->setCurrentIndex(row.pick - 1);
            Q_EMIT combo->activated(row.pick - 1);
            SettlePostedEvents();
            EXPECT_EQ(Stored("FileConverter", "DEFAULT") != "none" ? Stored("FileConverter", "DEFAULT")
                                                                   : Stored("FileConverter"),
                      row.after);
        }
        CloseWindow();
    }

    // Choose…: a cancel keeps the stored converter shown; a program chosen
    // is stored by its path and selected.
    StoreRaw("FileConverter", CFSTR("rot13"));
    PreferencesWindow* window = Open('PTra');
    ASSERT_NE(window, nullptr);
    window->Show();
    HIViewRef popup = Control(window->GetWindowRef(), 4);
    auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(popup));
    ASSERT_NE(combo, nullptr);
    // A program whose name holds "," would read back as a chain of two: it
    // is refused and the choice stays.
    const fs::path comma = elsewhere.parent_path() / "un,pack";
    if (std::FILE* f = std::fopen(comma.c_str(), "w"))
        std::fclose(f);
    struct Choice {
        fs::path file; // empty: cancel
        const char* shown;
        std::string stored;
    };
    const Choice choices[] = {
        {"", "rot13", "\"rot13\""},
        {comma, "rot13", "\"rot13\""},
        {elsewhere, "unpack", "\"" + elsewhere.string() + "\""},
    };
    for (const Choice& choice : choices) {
        SCOPED_TRACE(choice.file.string());
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            auto* files = waiting->findChild<QFileDialog*>();
            if (files == nullptr)
                files = qobject_cast<QFileDialog*>(waiting);
            ASSERT_NE(files, nullptr);
            if (choice.file.empty()) {
                files->reject();
                return;
            }
            files->setDirectory(QString::fromStdString(choice.file.parent_path().string()));
            files->selectFile(QString::fromStdString(choice.file.string()));
            QMetaObject::invokeMethod(files, "accept");
        });
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_End);
        SettlePostedEvents();
        const std::vector<std::string> shown = items(popup);
        EXPECT_EQ(shown[size_t(GetControl32BitValue(popup) - 1)], choice.shown);
        EXPECT_EQ(Stored("FileConverter", "DEFAULT") != "none" ? Stored("FileConverter", "DEFAULT")
                                                               : Stored("FileConverter"),
                  choice.stored);
    }
    CloseWindow();
    StoreRaw("FileConverter", nullptr);
    fs::remove_all(folder);
    fs::remove_all(elsewhere.parent_path());
}

// The Permissions pane: rules added, changed and removed through the sheet
// reach the rule store at once and show in the list; the sheet's nine
// boxes and octal text agree both ways, and the octal text takes octal
// digits only, three at most; S3 rules take a canned access.
TEST_F(PreferencesWindowTest, ThePermissionsPaneEditsTheUploadRules) {
    PreferencesWindow* window = Open('Pprm');
    ASSERT_NE(window, nullptr);
    window->Show();
    SettlePostedEvents();
    WindowRef w = window->GetWindowRef();
    auto* tree = qobject_cast<QAbstractItemView*>(ControlWidgetOf(HIViewGetFirstSubview(Control(w, 104))));
    ASSERT_NE(tree, nullptr);
    auto rows = [&] {
        std::vector<std::string> all;
        QAbstractItemModel* model = tree->model();
        for (int r = 0; r < model->rowCount(); r++)
            all.push_back(model->index(r, 0).data().toString().toStdString() + " " +
                          model->index(r, 1).data().toString().toStdString());
        return all;
    };
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(IsControlEnabled(Control(w, 102)));
    EXPECT_FALSE(IsControlEnabled(Control(w, 103)));
    auto control = [](WindowRef sheet, SInt32 id) {
        HIViewRef found = nullptr;
        HIViewFindByID(HIViewGetRoot(sheet), HIViewID{kUploadPermissionsSignature, id}, &found);
        return found;
    };
    auto typeInto = [](HIViewRef field, const char* text) {
        auto* edit = qobject_cast<QLineEdit*>(ControlWidgetOf(field));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        SettlePostedEvents();
    };
    auto press = [](HIViewRef button) {
        auto* b = qobject_cast<QAbstractButton*>(ControlWidgetOf(button));
        ASSERT_NE(b, nullptr);
        b->click();
        SettlePostedEvents();
    };
    auto octalField = [&](WindowRef sheet) {
        HIViewRef field = nullptr;
        HIViewFindByID(control(sheet, kPermissionsUnixEditor), HIViewID{'PERM', 1010}, &field);
        return field;
    };

    // Add: sftp, a server and a folder, the mode typed in octal.
    Click(Control(w, 101));
    WindowRef sheet = SheetOf(window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(IsControlEnabled(control(sheet, kPermissionsOKButton)));
    ChoosePopupItem(control(sheet, kPermissionsProtocolPopup), 2);
    typeInto(control(sheet, kPermissionsHostField), "files.example.org");
    typeInto(control(sheet, kPermissionsPathField), "/srv/www");
    EXPECT_TRUE(IsControlEnabled(control(sheet, kPermissionsOKButton)));
    // Octal to boxes, boxes to octal; what is no octal digit, and a fourth
    // digit, never reach the field.
    struct Typed {
        const char* keys;
        const char* shown;
        UInt32 mode;
    };
    const Typed typed[] = {
        {"640", "640", 0640},
        {"8x9", "640", 0640},
        {"75", "75", 0750},
        {"77777", "777", 0777},
        // One digit typed moves the owner's boxes alone.
        {"-1", "1", 0177},
        {"750", "750", 0750},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.keys);
        typeInto(octalField(sheet), t.keys);
        EXPECT_EQ(Text(octalField(sheet)), t.shown);
        EXPECT_EQ(PermissionsViewGetPermissions(control(sheet, kPermissionsUnixEditor)), t.mode);
    }
    HIViewRef othersRead = nullptr;
    HIViewFindByID(control(sheet, kPermissionsUnixEditor), HIViewID{'PERM', 1003}, &othersRead);
    Click(othersRead);
    EXPECT_EQ(Text(octalField(sheet)), "754");
    press(control(sheet, kPermissionsOKButton));
    EXPECT_EQ(SheetOf(window), nullptr);
    String255 mode;
    EXPECT_TRUE(FindUploadPermissions(kProtocolSFTP, String255("files.example.org"),
                                      String2502("/srv/www/a.html"), mode));
    EXPECT_EQ(mode.Str(), "754");
    EXPECT_EQ(rows(), std::vector<std::string>{"sftp://files.example.org/srv/www 754"});

    // A double click on a rule opens it too.
    {
        const QRect cell = tree->visualRect(tree->model()->index(0, 0));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        SettlePostedEvents();
        WindowRef opened = SheetOf(window);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(Text(control(opened, kPermissionsPathField)), "/srv/www");
        press(control(opened, 7));
        EXPECT_EQ(SheetOf(window), nullptr);
    }
    // Edit: the sheet shows the rule; a new folder moves it.
    tree->setCurrentIndex(tree->model()->index(0, 0));
    SettlePostedEvents();
    EXPECT_TRUE(IsControlEnabled(Control(w, 102)));
    Click(Control(w, 102));
    sheet = SheetOf(window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(Text(control(sheet, kPermissionsHostField)), "files.example.org");
    EXPECT_EQ(Text(octalField(sheet)), "754");
    typeInto(control(sheet, kPermissionsPathField), "/srv/cgi");
    typeInto(octalField(sheet), "700");
    press(control(sheet, kPermissionsOKButton));
    EXPECT_FALSE(
        FindUploadPermissions(kProtocolSFTP, String255("files.example.org"), String2502("/srv/www/a"), mode));
    EXPECT_EQ(rows(), std::vector<std::string>{"sftp://files.example.org/srv/cgi 700"});

    // Cancel stores nothing.
    Click(Control(w, 101));
    sheet = SheetOf(window);
    ASSERT_NE(sheet, nullptr);
    typeInto(control(sheet, kPermissionsHostField), "other.example.org");
    press(control(sheet, 7));
    EXPECT_EQ(rows().size(), 1u);

    // S3: a canned access, chosen before OK applies.
    Click(Control(w, 101));
    sheet = SheetOf(window);
    ASSERT_NE(sheet, nullptr);
    ChoosePopupItem(control(sheet, kPermissionsProtocolPopup), 5);
    EXPECT_FALSE(HIViewIsVisible(control(sheet, kPermissionsUnixEditor)));
    EXPECT_TRUE(HIViewIsVisible(control(sheet, kPermissionsS3Editor)));
    typeInto(control(sheet, kPermissionsHostField), "bucket.s3.amazonaws.com");
    // No access chosen yet: OK waits for one.
    EXPECT_FALSE(IsControlEnabled(control(sheet, kPermissionsOKButton)));
    HIViewRef access = nullptr;
    HIViewFindByID(control(sheet, kPermissionsS3Editor), HIViewID{'PERM', 1021}, &access);
    ASSERT_NE(access, nullptr);
    ChoosePopupItem(access, 2);
    EXPECT_TRUE(IsControlEnabled(control(sheet, kPermissionsOKButton)));
    press(control(sheet, kPermissionsOKButton));
    EXPECT_TRUE(
        FindUploadPermissions(kProtocolS3, String255("bucket.s3.amazonaws.com"), String2502("/x"), mode));
    EXPECT_EQ(mode.Str(), "public-read") << ::testing::PrintToString(rows());
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_FALSE(SaveWidgetPictures(WindowWidgetOf(w), "preferences-permissions").empty());

    // Remove, and the Delete key in the list: the selected rules leave the
    // store and the list.
    tree->setCurrentIndex(tree->model()->index(0, 0));
    SettlePostedEvents();
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Delete);
    SettlePostedEvents();
    EXPECT_EQ(rows().size(), 1u);
    tree->selectAll();
    SettlePostedEvents();
    Click(Control(w, 103));
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(
        FindUploadPermissions(kProtocolSFTP, String255("files.example.org"), String2502("/srv/cgi/a"), mode));
    EXPECT_FALSE(
        FindUploadPermissions(kProtocolS3, String255("bucket.s3.amazonaws.com"), String2502("/x"), mode));
}

// A picture of the rule sheet.
TEST_F(PreferencesWindowTest, TheUploadPermissionsSheetScreenshot) {
    PreferencesWindow* window = Open('Pprm');
    ASSERT_NE(window, nullptr);
    window->Show();
    SettlePostedEvents();
    Click(Control(window->GetWindowRef(), 101));
    WindowRef sheet = SheetOf(window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(SaveWidgetPictures(WindowWidgetOf(sheet), "preferences-permissions-sheet").empty());
    ExpectEveryControlNamed(WindowWidgetOf(sheet));
    HIViewRef cancel = nullptr;
    HIViewFindByID(HIViewGetRoot(sheet), HIViewID{kUploadPermissionsSignature, 7}, &cancel);
    Click(cancel);
    EXPECT_EQ(SheetOf(window), nullptr);
}

// A new rule without a selected one to start from takes the protocol,
// server and folder of the listing in front; a web page in front gives
// nothing to take, and a local folder its path under FTP.
TEST_F(PreferencesWindowTest, ANewRuleStartsFromTheListingInFront) {
    struct Case {
        const char* front; // the front listing's bookmark URL, nil for none
        SInt32 item;       // of the protocol pop-up
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {nullptr, 1, "", ""},
        {"sLI sftp://files.example.org//srv/www/", 2, "files.example.org", "/srv/www/"},
        {"hLI http://www.example.org/docs/", 1, "", ""},
        {"gLI https://www.example.org/docs/", 1, "", ""},
        {"dLI file:///home/me/Sites/", 1, "", "/home/me/Sites/"},
        {"not a URL", 1, "", ""},
    };
    static const char* front = nullptr;
    CopyFrontListingURLHook = [](SafeString& url) -> Boolean {
        if (front == nullptr)
            return false;
        url.Assign(std::string_view(front));
        return true;
    };
    auto control = [](WindowRef sheet, SInt32 id) {
        HIViewRef found = nullptr;
        HIViewFindByID(HIViewGetRoot(sheet), HIViewID{kUploadPermissionsSignature, id}, &found);
        return found;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.front != nullptr ? c.front : "no listing");
        front = c.front;
        PreferencesWindow* window = Open('Pprm');
        ASSERT_NE(window, nullptr);
        window->Show();
        SettlePostedEvents();
        // The listing is taken as the pane is made: a later one changes
        // nothing.
        front = "sLI sftp://later.example.org//tmp/";
        Click(Control(window->GetWindowRef(), 101));
        WindowRef sheet = SheetOf(window);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(GetControl32BitValue(control(sheet, kPermissionsProtocolPopup)), c.item);
        EXPECT_EQ(Text(control(sheet, kPermissionsHostField)), c.host);
        EXPECT_EQ(Text(control(sheet, kPermissionsPathField)), c.path);
        Click(control(sheet, 7));
        EXPECT_EQ(SheetOf(window), nullptr);
        CloseWindow();
    }
}

// A rule whose mode is not three or four octal digits (a new rule, a
// damaged entry) opens with the mode uploads get when no rule applies: the
// preference, else 755. The editor keeps the nine permission bits only.
TEST_F(PreferencesWindowTest, TheRuleSheetFallsBackToTheDefaultUploadMode) {
    struct Case {
        CFStringRef preference; // nil: none stored
        const char* stored;     // the rule's mode; nil: a new rule
        UInt32 shown;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0755},       {CFSTR("700"), nullptr, 0700}, {CFSTR("rw-r-----"), nullptr, 0640},
        {CFSTR("junk"), nullptr, 0755}, {CFSTR("700"), "644", 0644},   {nullptr, "8x9", 0755},
        {CFSTR("700"), "8x9", 0700},    {CFSTR("700"), "64", 0700},    {CFSTR("700"), "0640", 0640},
        {CFSTR("700"), "4751", 0751},
    };
    const String255 host("files.example.org");
    const String2502 path("/srv/www");
    auto control = [](WindowRef sheet, SInt32 id) {
        HIViewRef found = nullptr;
        HIViewFindByID(HIViewGetRoot(sheet), HIViewID{kUploadPermissionsSignature, id}, &found);
        return found;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preference != nullptr ? PascalStringFromCFString(c.preference).Str()
                                                         : "no preference") +
                     " / " + (c.stored != nullptr ? c.stored : "new rule"));
        StoreRaw("DefaultUploadPermission", c.preference);
        if (c.stored != nullptr)
            SetUploadPermission(kProtocolSFTP, host, path, String255(c.stored));
        PreferencesWindow* window = Open('Pprm');
        ASSERT_NE(window, nullptr);
        window->Show();
        SettlePostedEvents();
        WindowRef w = window->GetWindowRef();
        if (c.stored != nullptr) {
            auto* tree =
                qobject_cast<QAbstractItemView*>(ControlWidgetOf(HIViewGetFirstSubview(Control(w, 104))));
            ASSERT_NE(tree, nullptr);
            ASSERT_EQ(tree->model()->rowCount(), 1);
            tree->setCurrentIndex(tree->model()->index(0, 0));
            SettlePostedEvents();
            Click(Control(w, 102));
        } else {
            Click(Control(w, 101));
        }
        WindowRef sheet = SheetOf(window);
        ASSERT_NE(sheet, nullptr);
        HIViewRef unix = control(sheet, kPermissionsUnixEditor);
        EXPECT_EQ(PermissionsViewGetPermissions(unix), c.shown);
        HIViewRef octal = nullptr;
        HIViewFindByID(unix, HIViewID{'PERM', 1010}, &octal);
        EXPECT_EQ(Text(octal), PermissionsToOctalText(c.shown).Str());
        Click(control(sheet, 7));
        EXPECT_EQ(SheetOf(window), nullptr);
        CloseWindow();
        RemoveUploadPermission(kProtocolSFTP, host, path);
    }
}

// Either column of the rule list sorts as names sort elsewhere (case
// ignored, an accented letter beside its plain one, digit runs by value),
// not by bytes.
TEST_F(PreferencesWindowTest, TheRuleListSortsAsNamesSort) {
    const String255 host("files.example.org");
    const struct {
        const char* path;
        const char* mode;
    } rules[] = {
        {"/srv/zeta", "1777"},
        {"/srv/\u00e9clair", "644"},
        {"/srv/Beta", "755"},
        {"/srv/alpha", "0700"},
    };
    for (const auto& r : rules)
        SetUploadPermission(kProtocolSFTP, host, String2502(r.path), String255(r.mode));
    PreferencesWindow* window = Open('Pprm');
    ASSERT_NE(window, nullptr);
    window->Show();
    SettlePostedEvents();
    auto* tree = qobject_cast<QTreeView*>(
        ControlWidgetOf(HIViewGetFirstSubview(Control(window->GetWindowRef(), 104))));
    ASSERT_NE(tree, nullptr);
    auto column = [&](int c) {
        std::vector<std::string> all;
        QAbstractItemModel* model = tree->model();
        for (int r = 0; r < model->rowCount(); r++)
            all.push_back(model->index(r, c).data().toString().toStdString());
        return all;
    };
    auto sortBy = [&](int section) {
        QHeaderView* header = tree->header();
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        SettlePostedEvents();
    };
    // By bytes "Beta" would come before "alpha", "\u00e9clair" after "zeta",
    // and "0700" and "1777" before "644".
    const std::vector<std::string> byPlace = {
        "sftp://files.example.org/srv/alpha", "sftp://files.example.org/srv/Beta",
        "sftp://files.example.org/srv/\u00e9clair", "sftp://files.example.org/srv/zeta"};
    EXPECT_EQ(column(0), byPlace);
    sortBy(1);
    EXPECT_EQ(column(1), (std::vector<std::string>{"644", "0700", "755", "1777"}));
    sortBy(0);
    EXPECT_EQ(column(0), byPlace);
    CloseWindow();
    for (const auto& r : rules)
        RemoveUploadPermission(kProtocolSFTP, host, String2502(r.path));
}

// The widths the user gives the rule list's columns are there again when
// the pane is next made; a stored state of another shape gives the
// columns their widths from the bundle's description.
TEST_F(PreferencesWindowTest, TheRuleListKeepsItsColumnWidths) {
    auto header = [](PreferencesWindow* window) {
        auto* tree = qobject_cast<QTreeView*>(
            ControlWidgetOf(HIViewGetFirstSubview(Control(window->GetWindowRef(), 104))));
        return tree != nullptr ? tree->header() : nullptr;
    };
    PreferencesWindow* window = Open('Pprm');
    ASSERT_NE(window, nullptr);
    window->Show();
    SettlePostedEvents();
    QHeaderView* columns = header(window);
    ASSERT_NE(columns, nullptr);
    ASSERT_EQ(columns->count(), 2);
    QAbstractItemModel* model = columns->model();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Place");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Permissions");
    const int placeWidth = columns->sectionSize(0), modeWidth = columns->sectionSize(1);
    EXPECT_EQ(placeWidth, 360);
    EXPECT_EQ(modeWidth, 140);
    // What dragging a header's edge does.
    columns->resizeSection(0, 250);
    columns->resizeSection(1, 190);
    CloseWindow();
    EXPECT_NE(Stored("MyDataBrowser com.tamvoro.varnlode.permissions"), "none");

    window = Open('Pprm');
    ASSERT_NE(window, nullptr);
    columns = header(window);
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(columns->sectionSize(0), 250);
    EXPECT_EQ(columns->sectionSize(1), 190);
    CloseWindow();

    StoreRaw("MyDataBrowser com.tamvoro.varnlode.permissions", CFSTR("250"));
    window = Open('Pprm');
    ASSERT_NE(window, nullptr);
    columns = header(window);
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(columns->sectionSize(0), placeWidth);
    EXPECT_EQ(columns->sectionSize(1), modeWidth);
}

} // namespace
