/*
 * Exercises the menu helpers on real menus, from item texts and properties to nib loading and the
 * handler that hides items. For each test the fixture resets the start-up registry, runs the
 * auto-hide start-up, installs an application command handler and makes an empty menu. That
 * handler greys one command and logs the chosen ones in a shared list. Menus that wait for the
 * user are answered by a callback queued before the call that opens them, and teardown checks that
 * no answer is left over.
 */
#include "toolkit/MyMenus.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "HIToolbox/Nibs.h"
#include "core/StartupRegistry.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Commands chosen so far, as four-character texts in the order they arrived; SetUp empties the
// list for each test.
std::vector<std::string> gCommands;
// An item with this command starts out enabled and is greyed only when its status is asked for,
// unlike one appended with the disabled attribute.
const MenuCommand kUnavailable = 'nope';

// Whoever handles the commands: greys 'nope', logs what is chosen.
OSStatus CommandHandler(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended cmd{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    // Status requests come for items that are merely being shown, so they return before the log
    // below; otherwise opening a menu would look like choosing from it.
    if (GetEventKind(event) == kEventCommandUpdateStatus) {
        if (cmd.commandID == kUnavailable)
            DisableMenuItem(cmd.source.menu.menuRef, cmd.source.menu.menuItemIndex);
        return noErr;
    }
    gCommands.push_back(vltest::FourCharText(cmd.commandID));
    return noErr;
}

// Stands for a handler further down the chain that fails; its error value lets a test see that the
// same code comes back to the sender.
OSStatus FailingHandler(EventHandlerCallRef, EventRef, void*) {
    return -50;
}

// Sends the enable-items event straight to the menu's target, so the hiding can be tested without
// opening a menu. The result is whatever the handler chain answers.
OSStatus SendEnableItems(MenuRef menu) {
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassMenu, kEventMenuEnableItems, 0, 0, &event);
    SetEventParameter(event, kEventParamDirectObject, typeMenuRef, sizeof menu, &menu);
    OSStatus err = SendEventToEventTarget(event, GetMenuEventTarget(menu));
    ReleaseEvent(event);
    return err;
}

// The tests count on these positions: in the first menu Copy is item 2, the separators are 3 and
// 5, Get Info is 6 and its Option alternate is 7. The two info items share the key I, and the
// alternate adds a modifier to it.
const char* kNib = R"(<nib>
  <menu name="Context">
    <item title="Cut" command="nope"/>
    <item title="Copy" command="copy"/>
    <item separator="true"/>
    <item title="Rename" command="nope"/>
    <item separator="true"/>
    <item title="Get Info" command="info" key="I"/>
    <item title="Get Summary Info" command="summ" key="I" modifiers="option" dynamic="true"/>
  </menu>
  <menu name="MenuBar">
    <item title="File"><menu title="File"><item title="Close" command="clos" key="W"/></menu></item>
  </menu>
</nib>)";

std::string gResources;

class MenusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/menustestXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        gResources = folder;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads it.
        std::ofstream(gResources + "/Menus.nib.xml") << kNib;
        // Nib files are looked up among the program's resources; this variable points that lookup
        // at the temporary folder.
        ASSERT_EQ(setenv("VARNLODE_RESOURCES", folder, 1), 0);
    }
    static void TearDownTestSuite() {
        // The nib goes first because rmdir removes only an empty folder.
        std::remove((gResources + "/Menus.nib.xml").c_str());
        rmdir(gResources.c_str());
    }
    void SetUp() override {
        UseTestAppearance();
        gCommands.clear();
        // The registry is emptied before registering, so the start-up is entered once per test. It
        // has to run before a test installs the auto-hide handler, which answers paramErr until
        // then.
        ResetStartupRegistry();
        RegisterAutoHideMenusStartup();
        SInt32 module = 1;
        ASSERT_EQ(RunStartupProcedures(module), noErr);
        static const EventTypeSpec kCommands[] = {{kEventClassCommand, kEventCommandProcess},
                                                  {kEventClassCommand, kEventCommandUpdateStatus}};
        InstallApplicationEventHandler(CommandHandler, 2, kCommands, nullptr, &commands);
        ASSERT_EQ(CreateNewMenu(3, 0, &menu), noErr);
    }
    void TearDown() override {
        MyReleaseMenu(menu);
        RemoveEventHandler(commands);
        RunShutdownProcedures();
        // An answer still queued means that a menu a test expected to open never waited. Clearing
        // the queue afterwards keeps such an answer from reaching the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    // Items from a pattern: 's' separator, 'd' disabled, 'n' greyed by its
    // command's handler, 'e' enabled.
    void Build(const char* pattern) {
        // Only the items are replaced. The event handlers belong to the menu itself, so a handler
        // installed once serves every pattern built afterwards.
        DeleteAllMenuItems(menu);
        for (const char* p = pattern; *p != '\0'; ++p) {
            if (*p == 's') {
                AppendMenuSeparator(menu);
                continue;
            }
            String31 title(std::string(1, *p));
            // An 'n' item is appended enabled and differs only in its command, so it is greyed
            // during the enable-items event. A 'd' item is disabled from the start.
            MyAppendMenuItemText(menu, title, *p == 'd' ? UInt32(kMenuItemAttrDisabled) : 0u,
                                 *p == 'n' ? kUnavailable : MenuCommand('item'));
        }
    }
    // One character per item: x for an item, - for a separator, and a dot for anything hidden,
    // whether item or separator.
    std::string Visible() {
        std::string shown;
        for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i)
            shown += IsMenuItemVisible(menu, i) ? (IsMenuItemSeparator(menu, i) ? "-" : "x") : ".";
        return shown;
    }
    MenuRef menu = nullptr;
    EventHandlerRef commands = nullptr;
};

// In "sdesse" the first separator would begin the menu and the disabled item cannot be done, so
// both go. The enabled item and the separator after it stay, the second separator follows another
// and goes, and the last item stays, which gives "..x-.x".
TEST_F(MenusTest, AutoHideShowsOnlyWhatCanBeDoneWithSeparatorsBetween) {
    struct Case {
        const char* items;
        const char* visible; // x item, - separator, . hidden
        OSStatus status;
    } cases[] = {
        {"sdesse", "..x-.x", noErr}, // the first enabled item, one separator, the last
        {"nsese", "..x-x", noErr},   // greyed by the command's handler, then hidden
        {"esdse", "x-..x", noErr},   // a separator left alone by hidden items goes too
        {"ee", "xx", noErr},         // nothing to change
        {"ees", "xx-", noErr},       // a last separator stays
    };
    ASSERT_EQ(InstallAutoHideMenuHandler(menu), noErr);
    for (const Case& c : cases) {
        Build(c.items);
        EXPECT_EQ(SendEnableItems(menu), c.status) << c.items;
        EXPECT_EQ(Visible(), c.visible) << c.items;
    }
}

// A hidden item also loses its dynamic attribute: item 2 ends with exactly hidden and disabled
// set. Item 3 has the same title but is enabled, so it stays visible and keeps the attribute.
TEST_F(MenusTest, AutoHideClearsTheDynamicAttributeOfHiddenItems) {
    String31 base("Info"), alternate("Summary");
    MyAppendMenuItemText(menu, base, 0, 'info');
    MyAppendMenuItemText(menu, alternate, kMenuItemAttrDynamic | kMenuItemAttrDisabled, 'summ');
    MyAppendMenuItemText(menu, alternate, kMenuItemAttrDynamic, 'sum2');
    ASSERT_EQ(InstallAutoHideMenuHandler(menu), noErr);
    EXPECT_EQ(SendEnableItems(menu), noErr);
    MenuItemAttributes attributes = 0;
    GetMenuItemAttributes(menu, 2, &attributes);
    EXPECT_EQ(attributes, MenuItemAttributes(kMenuItemAttrHidden | kMenuItemAttrDisabled));
    GetMenuItemAttributes(menu, 3, &attributes);
    EXPECT_EQ(attributes, MenuItemAttributes(kMenuItemAttrDynamic));
}

TEST_F(MenusTest, AutoHideStopsAtTheNextHandlersErrorAndNeedsItsStartUp) {
    static const EventTypeSpec kEnable = {kEventClassMenu, kEventMenuEnableItems};
    // The most recently installed handler is called first, so the failing one goes in before the
    // auto-hide handler and is reached through it.
    InstallEventHandler(GetMenuEventTarget(menu), FailingHandler, 1, &kEnable, nullptr, nullptr);
    ASSERT_EQ(InstallAutoHideMenuHandler(menu), noErr);
    Build("sde");
    EXPECT_EQ(SendEnableItems(menu), -50);
    // After the error nothing is hidden, not even the leading separator or the disabled item.
    EXPECT_EQ(Visible(), "-xx");

    SInt32 module = 0;
    EXPECT_EQ(StartAutoHideMenus(module), noErr);
    EXPECT_EQ(module, kAutoHideMenusModuleCode);
    // Shutting down undoes the start-up, so a later install is refused. It also empties the
    // registry, which leaves nothing for the second shutdown in TearDown.
    RunShutdownProcedures();
    EXPECT_EQ(InstallAutoHideMenuHandler(menu), paramErr);
    EXPECT_EQ(StartupRegistryCount(), 0);
}

TEST_F(MenusTest, TextsAndPropertiesGoThroughStringsCutAtTheirCapacity) {
    String255 text("r\xc3\xa9sum\xc3\xa9 \xc3\xa9");
    ASSERT_EQ(MyAppendMenuItemText(menu, text, 0, 'rsum'), noErr);
    String10 shorter;
    MyGetMenuItemText(menu, 1, shorter);
    EXPECT_EQ(shorter.Str(), "r\xc3\xa9sum\xc3\xa9 "); // nine bytes: the last é does not fit whole
    String255 renamed("Open\xe2\x80\xa6");
    MySetMenuItemText(menu, 1, renamed);
    String255 back;
    MyGetMenuItemText(menu, 1, back);
    EXPECT_EQ(back, renamed);
    String255 inserted("First");
    // Inserting after item 0 puts the new item at the top, so the one appended earlier moves from
    // 1 to 2.
    ASSERT_EQ(MyInsertMenuItemText(menu, inserted, 0, 0, 'frst'), noErr);
    EXPECT_EQ(FindMenuItemWithCommandID(menu, 'rsum'), 2);
    EXPECT_EQ(FindMenuItemWithCommandID(menu, 'none'), 0);
    EXPECT_EQ(MyGetMenuItemCommandID(menu, 1), MenuCommand('frst'));
    EXPECT_EQ(MyGetMenuItemCommandID(menu, 9), 0u);

    // Properties: strings kept as bytes, read back through the 2502-byte
    // buffer, so a longer one comes back cut.
    String255 path("/srv/ftp/\xc3\xa9t\xc3\xa9");
    ASSERT_EQ(MySetMenuItemPropertyString(menu, 1, 'Vlnd', 'path', path), noErr);
    String255 read;
    EXPECT_EQ(MyGetMenuItemPropertyString(menu, 1, 'Vlnd', 'path', read), noErr);
    EXPECT_EQ(read, path);
    EXPECT_TRUE(HasMenuItemProperty(menu, 1, 'Vlnd', 'path'));
    EXPECT_FALSE(HasMenuItemProperty(menu, 2, 'Vlnd', 'path'));
    // The string still holds the path from the earlier read, so finding it empty proves that a
    // failed read clears it.
    EXPECT_EQ(MyGetMenuItemPropertyString(menu, 2, 'Vlnd', 'path', read), menuPropertyNotFoundErr);
    EXPECT_TRUE(read.Empty());

    std::string longText(3000, 'a');
    ASSERT_EQ(MySetMenuItemProperty(menu, 2, 'Vlnd', 'long', longText.size(), longText.data()), noErr);
    CFStringRef cf = nullptr;
    ASSERT_EQ(MyGetMenuItemPropertyCFString(menu, 2, 'Vlnd', 'long', cf), noErr);
    // The text is plain ASCII, one byte per character, so 3000 bytes cut to the 2502-byte buffer
    // give a length of 2502.
    EXPECT_EQ(CFStringGetLength(cf), CFIndex(kMenuPropertyBufferSize));
    CFRelease(cf);
    ASSERT_EQ(MySetMenuItemPropertyCFString(menu, 2, 'Vlnd', 'name', CFSTR("caf\xc3\xa9")), noErr);
    ASSERT_EQ(MyGetMenuItemPropertyCFString(menu, 2, 'Vlnd', 'name', cf), noErr);
    EXPECT_TRUE(CFEqual(cf, CFSTR("caf\xc3\xa9")));
    CFRelease(cf);
    // The old reference has been released. Setting it to nil first lets the check below show that
    // a failed read leaves the variable alone.
    cf = nullptr;
    EXPECT_EQ(MyGetMenuItemPropertyCFString(menu, 2, 'Vlnd', 'gone', cf), menuPropertyNotFoundErr);
    EXPECT_EQ(cf, nullptr);
}

TEST_F(MenusTest, VisibilityEnablingCommandsGlyphsAndIcons) {
    Build("ese");
    EXPECT_TRUE(IsMenuItemSeparator(menu, 2));
    EXPECT_FALSE(IsMenuItemSeparator(menu, 1));
    // The menu has three items, so index 7 tests a missing one: the Boolean tests answer false,
    // while the setter reports menuItemNotFoundErr.
    EXPECT_FALSE(IsMenuItemSeparator(menu, 7));
    ASSERT_EQ(SetMenuItemVisible(menu, 1, false), noErr);
    EXPECT_FALSE(IsMenuItemVisible(menu, 1));
    SetMenuItemVisible(menu, 1, true);
    EXPECT_TRUE(IsMenuItemVisible(menu, 1));
    EXPECT_FALSE(IsMenuItemVisible(menu, 7));
    EXPECT_EQ(SetMenuItemVisible(menu, 7, false), menuItemNotFoundErr);

    SetMenuItemEnabled(menu, 1, false);
    SetMenuItemEnabled(menu, 3, false);
    EXPECT_FALSE(MyIsMenuItemEnabled(menu, 1));
    EXPECT_TRUE(HasEnabledMenuItem(menu)); // the separator counts as enabled
    SetMenuItemEnabled(menu, 2, false);
    EXPECT_FALSE(HasEnabledMenuItem(menu));
    SetMenuItemEnabled(menu, 3, true);
    EXPECT_TRUE(MyIsMenuItemEnabled(menu, 3));
    EXPECT_FALSE(HasEnabledMenuItem(nullptr));

    // Build gives both plain items the same command, so item 3 gets one of its own; a search by
    // command would otherwise stop at item 1.
    MySetMenuItemCommandID(menu, 3, 'dele');
    SetMenuCommandEnabled(menu, 'dele', false);
    EXPECT_FALSE(MyIsMenuItemEnabled(menu, 3));
    SetMenuCommandEnabled(menu, 'dele', true);
    EXPECT_TRUE(MyIsMenuItemEnabled(menu, 3));

    // Glyphs go to the first item with the command in the menus in use.
    EXPECT_EQ(SetCommandKeyGlyph('dele', kMenuDeleteLeftGlyph), menuItemNotFoundErr);
    // The glyph call takes no menu and searches only those in use, so it fails above and succeeds
    // once this menu's keys are installed. They are removed again below so that later searches do
    // not find this menu.
    InstallMenuKeyEquivalents(menu);
    ASSERT_EQ(SetCommandKeyGlyph('dele', kMenuDeleteLeftGlyph), noErr);
    SInt16 glyph = 0;
    GetMenuItemKeyGlyph(menu, 3, &glyph);
    EXPECT_EQ(glyph, kMenuDeleteLeftGlyph);
    RemoveMenuKeyEquivalents(menu);

    IconRef icon = nullptr;
    QPixmap red(16, 16);
    red.fill(Qt::red);
    ASSERT_EQ(CreateIconRefWithQIcon(QIcon(red), &icon), noErr);
    EXPECT_EQ(MySetMenuItemIconHandle(menu, 1, icon), noErr);
    ReleaseIconRef(icon); // the item keeps its own reference
    UInt8 type = 0;
    Handle handle = nullptr;
    GetMenuItemIconHandle(menu, 1, &type, &handle);
    EXPECT_EQ(type, kMenuIconRefType);
    EXPECT_EQ(reinterpret_cast<IconRef>(handle), icon);
    EXPECT_EQ(MySetMenuItemIconHandle(menu, 1, nullptr), paramErr);

    MenuRef sub = nullptr;
    CreateNewMenu(4, 0, &sub);
    EXPECT_EQ(MySetMenuItemSubmenu(menu, 1, sub), noErr);
    EXPECT_EQ(GetMenuItemHierarchicalMenu(menu, 1), sub);
    MyReleaseMenu(sub);
    String31 title("Tools");
    EXPECT_EQ(MySetMenuTitle(menu, title), noErr);
    // Both calls must accept a nil menu.
    MyRetainMenu(nullptr);
    MyReleaseMenu(nullptr);

    DeleteAllMenuItems(menu);
    EXPECT_EQ(CountMenuItems(menu), 0);
}

TEST_F(MenusTest, NibMenusLoadShowAndAnswer) {
    String31 nib("Menus"), context("Context"), bar("MenuBar"), missing("Missing");
    MenuRef loaded = nullptr;
    // A missing nib and a missing menu inside an existing nib give different errors, and both
    // leave the result nil.
    EXPECT_EQ(CreateMenuFromNibFile(missing, context, loaded), kIBCarbonRuntimeCantFindNibFile);
    EXPECT_EQ(CreateMenuFromNibFile(nib, missing, loaded), kIBCarbonRuntimeCantFindObject);
    EXPECT_EQ(loaded, nullptr);
    ASSERT_EQ(CreateMenuFromNibFile(nib, context, loaded), noErr);
    EXPECT_EQ(CountMenuItems(loaded), 7);

    // An auto-hiding contextual menu: the greyed items and the separators
    // they strand are gone; Alt shows the summary in place of the info.
    ASSERT_EQ(InstallAutoHideMenuHandler(loaded), noErr);
    // The answer is queued first because the call that shows the menu does not return until the
    // menu has closed.
    AnswerNextWait([](QWidget* waiting, WindowRef) {
        auto* qmenu = qobject_cast<QMenu*>(waiting);
        ASSERT_NE(qmenu, nullptr);
        EXPECT_FALSE(SaveWidgetPicture(qmenu, "menu-auto-hidden").empty());
        std::string shown;
        for (QAction* a : qmenu->actions())
            shown += !a->isVisible() ? "." : a->isSeparator() ? "-" : "x";
        // Cut and Rename are greyed by their command and hidden, the second separator then follows
        // the first, and the alternate is not shown while its modifier is up.
        EXPECT_EQ(shown, ".x-..x.");
        // Halves round away from zero: 100.5 becomes 101 and 200.5 becomes 201.
        EXPECT_EQ(qmenu->pos(), QPoint(101, 201));
        // Qt counts actions from 0, so this is item 6, Get Info.
        qmenu->actions().at(5)->trigger();
        qmenu->close();
    });
    EXPECT_EQ(ShowContextualMenu(loaded, HIPoint{100.5, 200.5}), noErr);
    EXPECT_EQ(gCommands, std::vector<std::string>{"info"});
    MyReleaseMenu(loaded);

    AnswerNextWait([](QWidget* waiting, WindowRef) { waiting->close(); });
    EXPECT_EQ(ShowNibContextualMenu(nib, context, HIPoint{10, 10}), userCanceledErr);
    // Loading fails before a menu can open, so no answer is queued for this call; one would be
    // left pending at teardown.
    EXPECT_EQ(ShowNibContextualMenu(nib, missing, HIPoint{10, 10}), kIBCarbonRuntimeCantFindObject);

    Build("ee");
    AnswerNextWait([](QWidget* waiting, WindowRef) {
        qobject_cast<QMenu*>(waiting)->actions().at(1)->trigger();
        waiting->close();
    });
    EXPECT_TRUE(ShowPopUpMenu(menu, HIPoint{30, 30}));
    // The list already holds the command from the contextual menu, so only its last entry is
    // looked at.
    EXPECT_EQ(gCommands.back(), "item");
    AnswerNextWait([](QWidget* waiting, WindowRef) { waiting->close(); });
    EXPECT_FALSE(ShowPopUpMenu(menu, HIPoint{30, 30}));

    ASSERT_EQ(SetMenuBarFromNibFile(nib, bar), noErr);
    MenuRef root = AcquireRootMenu();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(CountMenuItems(root), 1);
    ReleaseMenu(root);
    // The menu bar is shared by the whole application; taking it down keeps it from lasting into
    // other tests.
    SetRootMenu(nullptr);
    EXPECT_EQ(SetMenuBarFromNibFile(missing, bar), kIBCarbonRuntimeCantFindNibFile);
}

} // namespace
