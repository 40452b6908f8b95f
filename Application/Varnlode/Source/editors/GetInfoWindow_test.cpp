// The Get Info window and its panes over the real action pipeline, whose
// protocol is the test's fake (TransfersTestSupport.h): what the window and
// the panes show for their items, the requests the panes send and how they
// take the answers, the notices the window follows, folding, keyboard and
// screen-reader access, and pictures to look at.
#include "editors/GetInfoWindow.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Menus.h"
#include "app/ExternalEditors.h"
#include "browser/PaneServices.h"
#include "core/MyStrings.h"
#include "editors/GetInfoPanes.h"
#include "editors/GetInfoTestSupport.h"
#include "model/FileInfoCollection.h"
#include "model/ItemChangeNotices.h"
#include "model/URLStrings.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyEditText.h"
#include "toolkit/modelviews/PermissionsView.h"
#include "transfers/TransfersTestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QApplication>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <sys/stat.h>

namespace {

using vltest::RunLoopUntil;

FileInfo Item(ProtocolKind protocol, const std::string& path, SInt64 size, UInt32 mode = 0644,
              ActionKind action = kActionDN, const std::string& host = "fake.test") {
    FileInfo info;
    InitFileInfo(info);
    info.protocol = protocol;
    info.action = action;
    info.host = String255(host);
    info.path = String2502(path);
    info.name = String255(path.substr(path.rfind('/') + 1));
    info.size = size;
    info.permissions = mode;
    return info;
}

FileInfoCollection* Collection(const std::vector<FileInfo>& items) {
    FileInfoCollection* made = FileInfoCollection::New();
    for (const FileInfo& item : items)
        made->AddFileInfo(item);
    return made;
}

std::string Text(WindowRef window, OSType signature, SInt32 id) {
    ControlRef control = nullptr;
    HIViewFindByID(HIViewGetRoot(window), HIViewID{signature, id}, &control);
    String255 text;
    if (control != nullptr)
        GetControlTextString(control, text);
    return text.Str();
}

HIViewRef Control(WindowRef window, OSType signature, SInt32 id) {
    HIViewRef control = nullptr;
    HIViewFindByID(HIViewGetRoot(window), HIViewID{signature, id}, &control);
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

void Command(GIView* pane, MenuCommand command) {
    HICommandExtended c{};
    c.commandID = command;
    pane->HandleCommand(c, 0, 0);
}

class GetInfo : public vltest::ActionPipelineTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(vltest::RegisterGetInfoModules());
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        UseTestAppearance();
        for (const char* key :
             {"GetInfoGeneralExpanded", "GetInfoNameExpanded", "GetInfoOpenActionExpanded",
              "GetInfoEditWithExpanded", "GetInfoPreviewExpanded", "GetInfoPermissionsExpanded"})
            SetPrefBoolean(String255("DEFAULT"), String255(key), true);
    }
    void TearDown() override {
        while (CountGetInfoWindows() > 0)
            GetInfoWindowAt(0)->Destroy();
        if (GetInfoInspectorWindow() != nullptr)
            GetInfoInspectorWindow()->Destroy();
        ActionPipelineTest::TearDown();
    }
    GetInfoWindow* Open(const std::vector<FileInfo>& items) {
        const UInt32 before = CountGetInfoWindows();
        GetInfoDisplay(Collection(items));
        EXPECT_EQ(CountGetInfoWindows(), before + 1);
        return GetInfoWindowAt(CountGetInfoWindows() - 1);
    }
    // Until every request of the pane has been answered.
    static void Settle(const std::function<bool()>& done) {
        RunLoopUntil([&] { return done() && CountWorkers() == 0; });
    }
};

// Which bits are shared, which mixed, and what each item is sent: the
// chosen bits where the user set them, the item's own elsewhere, its
// special bits always; nothing for an item whose mode nobody knows unless
// the user set all nine bits.
TEST(GetInfoPermissions, SharedBitsAndTheModesSentForEachItem) {
    struct Case {
        const char* what;
        std::vector<UInt32> modes;
        UInt32 mode, mixed;
        Boolean editable;
    };
    const Case shown[] = {
        {"644 and 755", {0644, 0755}, 0644, 0111, true},
        {"one 600", {0600}, 0600, 0, true},
        {"a mode nobody knows", {kFileInfoNoPermissions}, 0, 0777, true},
        {"a known and an unknown mode", {0644, kFileInfoNoPermissions}, 0, 0777, true},
        {"no items", {}, 0, 0, false},
    };
    for (const Case& c : shown) {
        std::vector<FileInfo> items;
        for (UInt32 mode : c.modes)
            items.push_back(Item(kProtocolFTP, "/pub/f", 1, mode));
        FileInfoCollection* collection = Collection(items);
        const SharedPermissions s = ComputeSharedPermissions(collection);
        EXPECT_EQ(s.mode & 0777, c.mode) << c.what;
        EXPECT_EQ(s.mixed, c.mixed) << c.what;
        EXPECT_EQ(s.editable, c.editable) << c.what;
        collection->Destroy();
    }
    FileInfoCollection* web = Collection({Item(kProtocolHTTP, "/index.html", 1, kFileInfoNoPermissions)});
    EXPECT_FALSE(ComputeSharedPermissions(web).editable);
    web->Destroy();

    const struct {
        UInt32 current, chosen, mixed;
        Boolean sent;
        UInt32 result;
    } applied[] = {
        {0644, 0664, 0111, true, 0664},
        {0755, 0664, 0111, true, 0775},
        {04755, 0700, 0, true, 04700}, // set-uid kept
        {01777, 0755, 0, true, 01755}, // sticky kept
        {kFileInfoNoPermissions, 0020, 0757, false, 0},
        {kFileInfoNoPermissions, 0640, 0, true, 0640},
    };
    for (const auto& a : applied) {
        UInt32 result = 0;
        EXPECT_EQ(ModeToApply(a.current, a.chosen, a.mixed, result), a.sent) << std::oct << a.current;
        if (a.sent) {
            EXPECT_EQ(result, a.result) << std::oct << a.current;
        }
    }
}

// The header, the title and the General pane for no item, one item and
// several.
TEST_F(GetInfo, TheHeaderTitleAndGeneralPaneDescribeTheItems) {
    GetInfoWindow* none = Open({});
    ASSERT_NE(none, nullptr);
    WindowRef w = none->GetWindowRef();
    EXPECT_EQ(Title(w), "Get Info");
    EXPECT_EQ(Text(w, 'GInf', 102), "");
    EXPECT_EQ(Text(w, 'GIge', 3), "");

    GetInfoWindow* one = Open({Item(kProtocolFTP, "/pub/empty.txt", 0)});
    w = one->GetWindowRef();
    EXPECT_EQ(Title(w), "empty.txt Info");
    EXPECT_EQ(Text(w, 'GInf', 102), "empty.txt");
    EXPECT_EQ(Text(w, 'GInf', 103), "Zero bytes");
    EXPECT_EQ(Text(w, 'GIge', 4), "Zero bytes");
    EXPECT_EQ(Text(w, 'GIge', 5), "fake.test");
    EXPECT_EQ(Text(w, 'GIge', 6), "/pub/empty.txt");

    std::vector<FileInfo> five = {Item(kProtocolFTP, "/a", 1000), Item(kProtocolFTP, "/b", 24)};
    for (const char* folder : {"/c", "/d", "/e"})
        five.push_back(Item(kProtocolFTP, folder, 0, 0755, kActionLI, "FAKE.test"));
    GetInfoWindow* several = Open(five);
    w = several->GetWindowRef();
    EXPECT_EQ(Title(w), "Info on Several Items");
    EXPECT_EQ(Text(w, 'GInf', 102), "5 items");
    EXPECT_EQ(Text(w, 'GIge', 3), "2 files and 3 folders");
    EXPECT_EQ(Text(w, 'GIge', 5), "--") << "hosts that differ in case only are different texts";
    EXPECT_EQ(Text(w, 'GIge', 6), "--");
    EXPECT_NE(Text(w, 'GIge', 4).find("(1024 bytes)"), std::string::npos) << Text(w, 'GIge', 4);

    GetInfoWindow* unknown =
        Open({Item(kProtocolFTP, "/x", 10), Item(kProtocolFTP, "/y", kFileInfoNoSize, 0755, kActionLI)});
    w = unknown->GetWindowRef();
    EXPECT_EQ(Text(w, 'GInf', 103), "");
    EXPECT_EQ(Text(w, 'GIge', 4), "Unknown: not calculated yet");
    EXPECT_EQ(Text(w, 'GIge', 3), "1 file and 1 folder");
    EXPECT_TRUE(HIViewIsLatentlyVisible(Control(w, 'GIge', 8))) << "Calculate is offered";
}

// The same items again, in another order, bring their window forward; a
// set that differs by one item opens another.
TEST_F(GetInfo, TheSameItemsAgainBringTheirWindowForward) {
    const FileInfo a = Item(kProtocolFTP, "/a", 1), b = Item(kProtocolFTP, "/b", 2);
    Open({a, b});
    GetInfoDisplay(Collection({b, a}));
    EXPECT_EQ(CountGetInfoWindows(), 1u);
    Open({a});
    EXPECT_EQ(CountGetInfoWindows(), 2u);
    // Retargeting with no inspector opens nothing; the inspector then
    // follows its selection.
    RetargetGetInfoInspector(Collection({a}));
    EXPECT_FALSE(IsGetInfoInspectorOpen());
    GetInfoDisplayInspector(Collection({b}));
    ASSERT_TRUE(IsGetInfoInspectorOpen());
    RetargetGetInfoInspector(Collection({a, b}));
    EXPECT_EQ(GetInfoInspectorWindow()->Items()->Count(), 2);
    EXPECT_EQ(CountGetInfoWindows(), 2u);
}

// The listing's Get Info commands reach the windows only through the
// panes' services, which the module's registration fills: a window for
// the selection, the inspector, and the inspector following the selection.
TEST_F(GetInfo, TheListingsCommandsReachTheWindowsThroughThePaneServices) {
    ASSERT_NE(gPaneServices.getInfoDisplay, nullptr);
    ASSERT_NE(gPaneServices.getInfoDisplayInspector, nullptr);
    ASSERT_NE(gPaneServices.getInfoInspectorOpen, nullptr);
    ASSERT_NE(gPaneServices.retargetGetInfoInspector, nullptr);
    const FileInfo a = Item(kProtocolFTP, "/a", 1), b = Item(kProtocolFTP, "/b", 2);
    gPaneServices.getInfoDisplay(Collection({a}));
    ASSERT_EQ(CountGetInfoWindows(), 1u);
    EXPECT_EQ(GetInfoWindowAt(0)->Items()->Count(), 1);
    EXPECT_FALSE(gPaneServices.getInfoInspectorOpen());
    gPaneServices.getInfoDisplayInspector(Collection({b}));
    ASSERT_TRUE(gPaneServices.getInfoInspectorOpen());
    gPaneServices.retargetGetInfoInspector(Collection({a, b}));
    EXPECT_EQ(GetInfoInspectorWindow()->Items()->Count(), 2);
    EXPECT_EQ(CountGetInfoWindows(), 1u);
}

// Notices: a change touches only the fields it names, a removal takes the
// item away, a new item in a shown folder of known size adds its size.
TEST_F(GetInfo, TheWindowFollowsItsItemsNotices) {
    GetInfoWindow* window =
        Open({Item(kProtocolFTP, "/pub/file", 10), Item(kProtocolFTP, "/pub", 100, 0755, kActionLI)});
    String2502 fileURL, folderURL;
    BuildURL(fileURL, kProtocolFTP, kActionDN, String255("fake.test"), String2502("/pub/file"), String255(),
             String255(), 0);
    BuildURL(folderURL, kProtocolFTP, kActionLI, String255("fake.test"), String2502("/pub/"), String255(),
             String255(), 0);
    FileInfo told = Item(kProtocolFTP, "/elsewhere/other", 4096, 0600);
    PostItemChanged(fileURL, kItemChangeSizeComputed, told);
    PostItemCreated(folderURL, Item(kProtocolFTP, "/pub/new", 5));
    DeliverItemChangeNotices();
    FileInfo first, second;
    window->Items()->GetFileInfo(1, first);
    window->Items()->GetFileInfo(2, second);
    EXPECT_EQ(first.size, 4096);
    EXPECT_EQ(first.path.Str(), "/pub/file");
    EXPECT_EQ(first.permissions, 0644u);
    EXPECT_EQ(second.size, 105);
    PostItemRemoved(fileURL);
    DeliverItemChangeNotices();
    ASSERT_EQ(window->Items()->Count(), 1);
    EXPECT_EQ(Title(window->GetWindowRef()), "pub Info");
}

// Applying permissions to two items of modes 644 and 755 with group write
// checked and the mixed boxes left alone sends 664 and 775; a file whose
// mode the listing did not tell is sent nothing.
TEST_F(GetInfo, PermissionsAreSentOnlyAsTheUserSetThem) {
    std::vector<std::string> sent;
    vltest::gFakeOnRequest = [&](const std::string& path) { sent.push_back(path); };
    GetInfoWindow* window =
        Open({Item(kProtocolFTP, "/pub/a", 1, 0644), Item(kProtocolFTP, "/pub/b", 1, 0755),
              Item(kProtocolFTP, "/pub/secret", 1, kFileInfoNoPermissions)});
    auto* pane = static_cast<GIPermissionsView*>(window->Pane(10));
    ASSERT_NE(pane, nullptr);
    HIViewRef editor = Control(window->GetWindowRef(), 'GIpe', 1);
    EXPECT_EQ(PermissionsViewGetMixed(editor), 0777u) << "the unknown mode leaves every bit undecided";
    // The user sets group write and leaves the rest as it was shown.
    PermissionsViewSetPermissions(editor, 0020);
    PermissionsViewSetMixed(editor, 0757);
    Command(pane, 'Pmst');
    EXPECT_EQ(pane->PendingRequests(), 2);
    EXPECT_FALSE(IsControlEnabled(Control(window->GetWindowRef(), 'GIpe', 3)));
    Settle([&] { return pane->PendingRequests() == 0; });
    ASSERT_EQ(sent.size(), 2u) << ::testing::PrintToString(sent);
    // The modes each request carried come back as the items' new modes.
    DeliverItemChangeNotices();
    const UInt32 expected[] = {0664, 0775, kFileInfoNoPermissions};
    for (SInt32 i = 1; i <= 3; i++) {
        FileInfo item;
        window->Items()->GetFileInfo(i, item);
        EXPECT_EQ(item.permissions, expected[i - 1]) << item.path.Str();
    }
    EXPECT_TRUE(IsControlEnabled(Control(window->GetWindowRef(), 'GIpe', 3)));
}

// S3 items get the canned access chooser, set to none whatever they have;
// applying sends the chosen access to every item.
TEST_F(GetInfo, S3ItemsChooseACannedAccess) {
    std::vector<std::string> sent;
    vltest::gFakeOnRequest = [&](const std::string& path) { sent.push_back(path); };
    GetInfoWindow* window = Open({Item(kProtocolS3, "/bucket/a", 1, kFileInfoNoPermissions),
                                  Item(kProtocolS3, "/bucket/b", 1, kFileInfoNoPermissions)});
    auto* pane = static_cast<GIPermissionsView*>(window->Pane(10));
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->IsS3());
    HIViewRef chooser = Control(window->GetWindowRef(), 'GIpe', 2);
    EXPECT_TRUE(HIViewIsLatentlyVisible(chooser));
    EXPECT_FALSE(HIViewIsLatentlyVisible(Control(window->GetWindowRef(), 'GIpe', 1)));
    EXPECT_EQ(S3PermissionsViewGetACL(chooser), 0);
    S3PermissionsViewSetACL(chooser, 2);
    Command(pane, 'Pmst');
    EXPECT_EQ(pane->PendingRequests(), 2);
    Settle([&] { return pane->PendingRequests() == 0; });
    EXPECT_EQ(sent.size(), 2u) << ::testing::PrintToString(sent);
}

// A rename the server refuses puts the recorded name back; a web item is
// shown and not renamed.
TEST_F(GetInfo, ARefusedRenameShowsTheRecordedNameAgain) {
    vltest::gFakeStatuses["/pub/kept.txt"] = -550;
    GetInfoWindow* window = Open({Item(kProtocolFTP, "/pub/kept.txt", 1)});
    auto* pane = static_cast<GINameView*>(window->Pane(2));
    ASSERT_NE(pane, nullptr);
    HIViewRef field = Control(window->GetWindowRef(), 'Gnam', 1);
    SetControlTextString(field, String255("new name.txt"));
    Command(pane, 'Gnrn');
    EXPECT_FALSE(IsControlEnabled(field));
    const SInt16 id = pane->LastRenameRequestID();
    EXPECT_NE(id, -1);
    Settle([&] { return IsControlEnabled(field); });
    String255 shown;
    GetControlTextString(field, shown);
    EXPECT_EQ(shown.Str(), "kept.txt");

    // Web items are shown, not renamed.
    GetInfoWindow* web = Open({Item(kProtocolHTTP, "/docs/a%20page.html", 1, kFileInfoNoPermissions)});
    HIViewRef webField = Control(web->GetWindowRef(), 'Gnam', 1);
    GetControlTextString(webField, shown);
    EXPECT_EQ(shown.Str(), "a page.html");
    EXPECT_FALSE(IsControlEnabled(webField));
}

// A pane folded by its preference opens folded and the window is as much
// shorter; a click on its triangle opens it, moves the panes below and
// stores the new state.
TEST_F(GetInfo, PanesFoldAndRememberIt) {
    GetInfoWindow* open = Open({Item(kProtocolFTP, "/pub/a", 1)});
    Rect openBounds{};
    GetWindowBounds(open->GetWindowRef(), kWindowContentRgn, &openBounds);
    SetPrefBoolean(String255("DEFAULT"), String255("GetInfoNameExpanded"), false);
    GetInfoWindow* folded = Open({Item(kProtocolFTP, "/pub/b", 1)});
    WindowRef w = folded->GetWindowRef();
    Rect bounds{};
    GetWindowBounds(w, kWindowContentRgn, &bounds);
    GIView* name = folded->Pane(2);
    HIRect frame{}, below{}, belowBefore{};
    HIViewGetFrame(Control(w, 'GInf', 2), &frame);
    EXPECT_EQ(frame.size.height, kGIViewCollapsedHeight);
    EXPECT_FALSE(name->IsExpanded());
    EXPECT_EQ((openBounds.bottom - openBounds.top) - (bounds.bottom - bounds.top),
              SInt32(name->ExpandedHeight() - kGIViewCollapsedHeight));
    HIViewGetFrame(Control(w, 'GInf', 7), &belowBefore);
    Command(name, 'GIdt');
    HIViewGetFrame(Control(w, 'GInf', 7), &below);
    EXPECT_TRUE(name->IsExpanded());
    EXPECT_EQ(below.origin.y - belowBefore.origin.y, name->ExpandedHeight() - kGIViewCollapsedHeight);
    EXPECT_TRUE(GetPrefBoolean(String255("DEFAULT"), String255("GetInfoNameExpanded")));
}

// Every control a user can reach has a name a screen reader says, and Tab
// goes through them all.
TEST_F(GetInfo, EveryControlIsNamedAndTabReachesEach) {
    GetInfoWindow* window = Open({Item(kProtocolFTP, "/pub/a.txt", 1)});
    QWidget* top = WindowWidgetOf(window->GetWindowRef());
    ASSERT_NE(top, nullptr);
    top->show();
    QApplication::setActiveWindow(top);
    QList<QWidget*> reachable;
    for (QWidget* child : top->findChildren<QWidget*>()) {
        if (!(child->focusPolicy() & Qt::TabFocus) || !child->isVisibleTo(top) || !child->isEnabled())
            continue;
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(child);
        EXPECT_TRUE(access != nullptr && !access->text(QAccessible::Name).isEmpty())
            << child->metaObject()->className() << " at " << child->mapTo(top, QPoint(0, 0)).y();
        // The controls a user works (the panes pass the focus on).
        if (qobject_cast<QAbstractButton*>(child) || qobject_cast<QLineEdit*>(child) ||
            qobject_cast<QComboBox*>(child))
            reachable << child;
    }
    EXPECT_GE(reachable.size(), 5);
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
}

// The Open Action pane keeps the extension of a file, in lower case and
// once, among those the listings open in the editor; several items or a
// folder show "Downloads it", disabled.
TEST_F(GetInfo, TheOpenActionBelongsToTheExtension) {
    GetInfoWindow* window = Open({Item(kProtocolFTP, "/pub/Report.MD", 1)});
    GIView* pane = window->Pane(7);
    ASSERT_NE(pane, nullptr);
    HIViewRef popup = Control(window->GetWindowRef(), 'GIoa', 1);
    EXPECT_EQ(GetControl32BitValue(popup), 1);
    EXPECT_TRUE(IsControlEnabled(popup));
    Command(pane, 'Dcew');
    Command(pane, 'Dcew');
    EXPECT_EQ(GetControl32BitValue(popup), 2);
    CFArrayRef listed = GetPrefArray(String255("EditWithFileExtensions"));
    ASSERT_NE(listed, nullptr);
    CFIndex count = 0;
    for (CFIndex i = 0; i < CFArrayGetCount(listed); i++)
        if (CFEqual(CFArrayGetValueAtIndex(listed, i), CFSTR("md")))
            count++;
    EXPECT_EQ(count, 1);
    CFRelease(listed);
    GetInfoWindow* other = Open({Item(kProtocolSFTP, "/home/notes.md", 1)});
    EXPECT_EQ(GetControl32BitValue(Control(other->GetWindowRef(), 'GIoa', 1)), 2);
    Command(pane, 'Dcdw');
    EXPECT_EQ(GetControl32BitValue(popup), 1);
    GetInfoWindow* folder = Open({Item(kProtocolFTP, "/pub/docs.md", kFileInfoNoSize, 0755, kActionLI)});
    EXPECT_EQ(GetControl32BitValue(Control(folder->GetWindowRef(), 'GIoa', 1)), 1);
    EXPECT_FALSE(IsControlEnabled(Control(folder->GetWindowRef(), 'GIoa', 1)));
}

// The Edit With pane lists each installed editor once, sorted as people
// sort numbers, with the current one chosen; a folder gets an empty,
// disabled menu.
TEST_F(GetInfo, TheEditWithMenuListsTheInstalledEditors) {
    const std::string root = folder_ + "/desktop";
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/data/applications' '" + root +
                           "/system' && ln -s /usr/share/mime '" + root + "/system/mime'")
                              .c_str()),
              0);
    for (const auto& [id, name] :
         {std::pair{"org.test.EditTen", "Editor 10"}, {"org.test.EditTwo", "Editor 2"}})
        vltest::WriteWholeFile(root + "/data/applications/" + id + ".desktop",
                               std::string("[Desktop Entry]\nType=Application\nName=") + name +
                                   "\nExec=/bin/true %f\nMimeType=text/plain;\n");
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root + "/system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    GetInfoWindow* window = Open({Item(kProtocolFTP, "/pub/read me.txt", 1)});
    HIViewRef popup = Control(window->GetWindowRef(), 'GIew', 1);
    MenuRef menu = GetControlPopupMenuHandle(popup);
    ASSERT_EQ(CountMenuItems(menu), 4);
    std::vector<std::string> titles;
    for (MenuItemIndex i = 1; i <= 4; i++) {
        CFStringRef text = nullptr;
        CopyMenuItemTextAsCFString(menu, i, &text);
        titles.push_back(text != nullptr ? PascalStringFromCFString(text).Str() : "");
        if (text != nullptr)
            CFRelease(text);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Editor 2", "Editor 10", "", "Other…"}));
    // The desktop's program for text is the current editor.
    CFStringRef current = CopyEditorForExtension(CFSTR("txt"));
    const std::string currentID = current != nullptr ? PascalStringFromCFString(current).Str() : "";
    if (current != nullptr)
        CFRelease(current);
    EXPECT_EQ(GetControl32BitValue(popup), currentID == "org.test.EditTwo" ? 1 : 2);
    EXPECT_TRUE(IsControlEnabled(popup));
    GetInfoWindow* folder = Open({Item(kProtocolFTP, "/pub/dir.txt", kFileInfoNoSize, 0755, kActionLI)});
    HIViewRef folderPopup = Control(folder->GetWindowRef(), 'GIew', 1);
    EXPECT_EQ(CountMenuItems(GetControlPopupMenuHandle(folderPopup)), 0);
    EXPECT_FALSE(IsControlEnabled(folderPopup));
    unsetenv("XDG_DATA_DIRS");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

// Calculate sends one size calculation per item of unknown size, spins
// until all have answered, and the sizes arrive as notices.
TEST_F(GetInfo, CalculateAsksTheSizeOfEachItemNotKnown) {
    GetInfoWindow* window = Open({Item(kProtocolFTP, "/pub/one", kFileInfoNoSize, 0755, kActionLI),
                                  Item(kProtocolFTP, "/pub/known", 5),
                                  Item(kProtocolFTP, "/pub/two", kFileInfoNoSize, 0755, kActionLI)});
    auto* general = static_cast<GIGeneralView*>(window->Pane(1));
    ASSERT_NE(general, nullptr);
    HIViewRef button = Control(window->GetWindowRef(), 'GIge', 8);
    EXPECT_TRUE(HIViewIsLatentlyVisible(button));
    Command(general, 'GIcs');
    EXPECT_EQ(general->PendingSizeRequests(), 2);
    EXPECT_FALSE(HIViewIsLatentlyVisible(button));
    Settle([&] { return general->PendingSizeRequests() == 0; });
    DeliverItemChangeNotices();
    EXPECT_NE(general->LastSizeRequestID(), -1);
    std::vector<std::string> asked;
    for (const vltest::FakeRequest& r : vltest::gFakeRequests)
        asked.push_back(r.path);
    EXPECT_EQ(asked.size(), 2u) << ::testing::PrintToString(asked);
}

// Pictures for a person to look at: one local text file (its preview in
// the Preview pane), and several remote items.
TEST_F(GetInfo, Screenshots) {
    const std::string path = folder_ + "/notes.txt";
    vltest::WriteWholeFile(path, "Notes kept on this computer.\nA second line.\n");
    chmod(path.c_str(), 0640);
    StringList urls = NewStringList();
    StringListAppend(
        urls,
        String2502(
            QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString()));
    GetInfoDisplayURLs(urls);
    DisposeStringList(urls);
    ASSERT_EQ(CountGetInfoWindows(), 1u);
    GetInfoWindow* local = GetInfoWindowAt(0);
    EXPECT_EQ(Title(local->GetWindowRef()), "notes.txt Info");
    EXPECT_EQ(PermissionsViewGetPermissions(Control(local->GetWindowRef(), 'GIpe', 1)), 0640u);
    auto* preview = static_cast<GIPreviewView*>(local->Pane(9));
    ASSERT_NE(preview, nullptr);
    EXPECT_NE(preview->PreviewWidget(), nullptr);
    QWidget* widget = WindowWidgetOf(local->GetWindowRef());
    local->Show();
    SettlePostedEvents();
    EXPECT_FALSE(SaveWidgetPictures(widget, "get-info-local").empty());

    std::vector<FileInfo> items = {Item(kProtocolSFTP, "/home/a.tar.gz", 123456789),
                                   Item(kProtocolSFTP, "/home/b.jpg", 2048, 0600)};
    items.push_back(Item(kProtocolSFTP, "/home/src", kFileInfoNoSize, 0755, kActionLI));
    GetInfoWindow* remote = Open(items);
    remote->Show();
    SettlePostedEvents();
    EXPECT_FALSE(SaveWidgetPictures(WindowWidgetOf(remote->GetWindowRef()), "get-info-several").empty());
}

} // namespace
