/*
 * Drives the HIToolbox menu calls and checks them against the Qt menus, menu bars and key events
 * behind them. The tests share a fixture holding one menu and an application-wide handler, which
 * writes the commands it receives into a global log that the tests then read. Calls that open a
 * menu do not return until it closes, so a test first queues an answer, which acts on the open
 * QMenu, and only then makes the call. The later tests build menu bars from nib text. The root
 * menu belongs to the whole program, so those tests set it back to null before they end.
 */
#include "HIToolbox/Menus.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Nibs.h"
#include "Threads/Threads.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Entries read "process copy 1" or "status copy 1": event kind, four-character command, 1-based
// item index. The handlers below and the tests share it, so a test that counts entries or looks
// for a missing one clears it first.
std::vector<std::string> gLog;

// Answers noErr for whatever command it gets, which marks the command as handled. A test that
// needs a command to stay unhandled must therefore remove this handler first.
OSStatus LogCommand(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended cmd{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    // There are just two labels because the fixture installs the handler for two event kinds; an
    // added kind would be logged as "status".
    gLog.push_back((GetEventKind(event) == kEventCommandProcess ? "process " : "status ") +
                   vltest::FourCharText(cmd.commandID) + " " + std::to_string(cmd.source.menu.menuItemIndex));
    return noErr;
}

// On a menu's own target: asks the standard handler first, then logs.
OSStatus LogEnableItems(EventHandlerCallRef call, EventRef event, void*) {
    // The entry is pushed before the next handler is called, so it stands ahead of the "status"
    // entries that the next handler causes. The open menu test relies on this order.
    gLog.push_back("enable items");
    return CallNextEventHandler(call, event);
}

// The caller owns the string it gets back and has to CFRelease it.
CFStringRef Str(const char* s) {
    return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

// Returns the index that the append call reports, counted from 1, or 0 if the call sets none. The
// text is released straight after the append, so callers have nothing to clean up.
MenuItemIndex Append(MenuRef menu, const char* text, MenuCommand command, MenuItemAttributes attributes = 0) {
    CFStringRef s = Str(text);
    MenuItemIndex index = 0;
    AppendMenuItemTextWithCFString(menu, s, attributes, command, &index);
    CFRelease(s);
    return index;
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        // The log is a global and outlives each test, so entries left by an earlier test would
        // otherwise be counted here.
        gLog.clear();
        // The ID 7 turns up again in expected results, such as the high half of what
        // PopUpMenuSelect returns. If creation fails, the assertion keeps the test body from
        // running with a null menu.
        ASSERT_EQ(CreateNewMenu(7, 0, &menu), noErr);
        static const EventTypeSpec kCommands[] = {{kEventClassCommand, kEventCommandProcess},
                                                  {kEventClassCommand, kEventCommandUpdateStatus}};
        InstallApplicationEventHandler(LogCommand, 2, kCommands, nullptr, &commands);
    }
    void TearDown() override {
        RemoveEventHandler(commands);
        ReleaseMenu(menu);
        // A queued answer that was never used means that a menu the test expected to open did not.
        // This is an EXPECT so that ClearAnswers still runs on failure and no stale answer reaches
        // the next test.
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    MenuRef menu = nullptr;
    // Null once a test has removed the handler itself.
    EventHandlerRef commands = nullptr;
};

TEST_F(MenuTest, ItemTextsAttributesAndPropertiesKeepWhatWasPut) {
    Append(menu, "First", 'frst');
    Append(menu, "Last", 'last');
    CFStringRef middle = Str("Middle");
    // The index names the item to insert after. After 1 gives First, Middle, Last; after 0 puts
    // the new item in front; 99 is past the end and lands last. The commands then read 'top ',
    // 'frst', 'midl', 'last', 'end '.
    ASSERT_EQ(InsertMenuItemTextWithCFString(menu, middle, 1, kMenuItemAttrHidden, 'midl'), noErr);
    ASSERT_EQ(InsertMenuItemTextWithCFString(menu, middle, 0, 0, 'top '), noErr);
    ASSERT_EQ(InsertMenuItemTextWithCFString(menu, middle, 99, kMenuItemAttrDisabled, 'end '), noErr);
    CFRelease(middle);
    MenuCommand order[5] = {};
    for (MenuItemIndex i = 1; i <= 5; ++i)
        GetMenuItemCommandID(menu, i, &order[i - 1]);
    EXPECT_EQ(std::vector<MenuCommand>(order, order + 5),
              (std::vector<MenuCommand>{'top ', 'frst', 'midl', 'last', 'end '}));
    MenuItemAttributes attributes = 0;
    GetMenuItemAttributes(menu, 3, &attributes);
    EXPECT_EQ(attributes, MenuItemAttributes(kMenuItemAttrHidden));
    EXPECT_FALSE(IsMenuItemEnabled(menu, 5));

    // Attribute changes and the enabled state are one thing seen two ways.
    ASSERT_EQ(ChangeMenuItemAttributes(menu, 2, kMenuItemAttrDisabled | kMenuItemAttrDynamic, 0), noErr);
    EXPECT_FALSE(IsMenuItemEnabled(menu, 2));
    ChangeMenuItemAttributes(menu, 2, 0, kMenuItemAttrDisabled);
    GetMenuItemAttributes(menu, 2, &attributes);
    EXPECT_EQ(attributes, MenuItemAttributes(kMenuItemAttrDynamic));
    EXPECT_TRUE(IsMenuItemEnabled(menu, 2));
    // The menu has five items, so index 9 is an error here, whereas the insertion above accepted
    // 99 as "at the end".
    EXPECT_EQ(ChangeMenuItemAttributes(menu, 9, kMenuItemAttrHidden, 0), menuItemNotFoundErr);

    // Goes by command instead of index: 'last' is item 4, which the next check reads by index to
    // show that both ways reach the same state.
    DisableMenuCommand(menu, 'last');
    EXPECT_FALSE(IsMenuItemEnabled(menu, 4));
    EXPECT_FALSE(IsMenuCommandEnabled(menu, 'last'));
    EnableMenuCommand(menu, 'last');
    EXPECT_TRUE(IsMenuCommandEnabled(menu, 'last'));
    // A command that no item carries reads as disabled.
    EXPECT_FALSE(IsMenuCommandEnabled(menu, 'none'));

    // 8-bit texts are UTF-8 and never end inside a character.
    std::string accents;
    // An é takes two bytes in UTF-8, so this makes 300 bytes, more than the 255 that a Str255 can
    // hold.
    for (int i = 0; i < 150; ++i)
        accents += "é";
    Str255 pascal;
    pascal[0] = 255;
    std::memcpy(pascal + 1, accents.data(), 255); // ends on half an é
    SetMenuItemText(menu, 1, pascal);
    Str255 back{};
    GetMenuItemText(menu, 1, back);
    // 255 bytes are 127 whole characters and one stray byte. The stray byte is dropped, which
    // leaves 127 * 2 = 254.
    EXPECT_EQ(back[0], 254);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 1), back[0]), accents.substr(0, 254));
    // Starts with a length of 5, so the check below passes only if the call writes an empty text
    // for a missing item and does not leave the buffer as it was.
    Str255 missing{5, 'x'};
    GetMenuItemText(menu, 40, missing);
    EXPECT_EQ(missing[0], 0);

    // Properties: bytes kept as given, read at most the buffer's size.
    const char data[] = "abcdef";
    // Six bytes leave out the literal's closing zero, so the property is plain bytes and not a C
    // string.
    ASSERT_EQ(SetMenuItemProperty(menu, 1, 'Vlnd', 'path', 6, data), noErr);
    char small[4] = {};
    ByteCount got = 0;
    EXPECT_EQ(GetMenuItemProperty(menu, 1, 'Vlnd', 'path', sizeof small, &got, small), noErr);
    // The count is of the bytes copied, 4, not of the bytes stored, 6. A caller that needs the
    // full length asks GetMenuItemPropertySize.
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(small, 4), "abcd");
    ByteCount size = 0;
    EXPECT_EQ(GetMenuItemPropertySize(menu, 1, 'Vlnd', 'path', &size), noErr);
    EXPECT_EQ(size, 6u);
    // A property belongs to a single item: item 2 does not see what was put on item 1.
    EXPECT_EQ(GetMenuItemPropertySize(menu, 2, 'Vlnd', 'path', &size), menuPropertyNotFoundErr);
    EXPECT_EQ(GetMenuItemProperty(menu, 1, 'Vlnd', 'othr', 4, &got, small), menuPropertyNotFoundErr);
    // Items count from 1, so 0 is refused as a missing item.
    EXPECT_EQ(SetMenuItemProperty(menu, 0, 'Vlnd', 'path', 6, data), menuItemNotFoundErr);
    EXPECT_EQ(RemoveMenuItemProperty(menu, 1, 'Vlnd', 'path'), noErr);
    // The second removal fails, which shows that the first one took the property away.
    EXPECT_EQ(RemoveMenuItemProperty(menu, 1, 'Vlnd', 'path'), menuPropertyNotFoundErr);
}

TEST_F(MenuTest, AppendMenuSplitsItemsAndMakesSeparators) {
    // A Pascal string: the first byte, 0x17, is the length, 23. Both the semicolon and the return
    // character split items, and "-" and "(-" each make a separator.
    const unsigned char text[] = "\x17Open;-;Close\rQuit;(-;;X";
    AppendMenu(menu, text);
    // The text has seven pieces, but the empty one between the two semicolons before X makes no
    // item, so six are left.
    ASSERT_EQ(CountMenuItems(menu), 6);
    const char* expected[] = {"Open", "", "Close", "Quit", "", "X"};
    for (MenuItemIndex i = 1; i <= 6; ++i) {
        Str255 t{};
        GetMenuItemText(menu, i, t);
        MenuItemAttributes a = 0;
        GetMenuItemAttributes(menu, i, &a);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(t + 1), t[0]), expected[i - 1]) << i;
        // Separators are items 2 and 5. Their text reads back empty, so the attribute is what
        // tells them from an item with no name.
        EXPECT_EQ((a & kMenuItemAttrSeparator) != 0, i == 2 || i == 5) << i;
    }
}

// An open menu: hidden items are not shown, a disabled one is greyed, a
// dynamic item takes its base item's place while Alt is held, glyphs show
// as key names, and the menu's target is asked to enable its items first.
TEST_F(MenuTest, AnOpenMenuShowsWhatItsItemsSay) {
    // Items are numbered in the order they are appended: Close 1, Close All 2, Secret 3, the
    // separator 4, Delete 5, Next Tab 6, Unavailable 7. The checks below count on these numbers.
    MenuItemIndex close = Append(menu, "Close", 'clos');
    SetMenuItemCommandKey(menu, close, false, 'W');
    // Close All has the same key as Close and differs by the added Option modifier. It directly
    // follows Close, the base item whose place it takes.
    MenuItemIndex closeAll = Append(menu, "Close All", 'clsa', kMenuItemAttrDynamic);
    SetMenuItemCommandKey(menu, closeAll, false, 'W');
    SetMenuItemModifiers(menu, closeAll, kMenuOptionModifier);
    Append(menu, "Secret", 'secr', kMenuItemAttrHidden);
    Append(menu, "", 0, kMenuItemAttrSeparator);
    MenuItemIndex remove = Append(menu, "Delete & Forget", 'dele');
    SetMenuItemKeyGlyph(menu, remove, kMenuDeleteLeftGlyph);
    MenuItemIndex next = Append(menu, "Next Tab", 'next');
    // The function key glyphs from F1 to F5 follow one another, so F1 plus 4 is F5.
    SetMenuItemKeyGlyph(menu, next, SInt16(kMenuF1Glyph + 4));
    // Without this the key would show with Ctrl, as Delete's does; with it the item shows plain
    // "F5".
    SetMenuItemModifiers(menu, next, kMenuNoCommandModifier);
    MenuItemIndex gone = Append(menu, "Unavailable", 'unav');
    DisableMenuItem(menu, gone);

    static const EventTypeSpec kEnable = {kEventClassMenu, kEventMenuEnableItems};
    InstallEventHandler(GetMenuEventTarget(menu), LogEnableItems, 1, &kEnable, nullptr, nullptr);

    // Must be queued before PopUpMenuAt, which returns only after the menu has closed. A failed
    // ASSERT in here leaves just the lambda, not the test.
    AnswerNextWait([](QWidget* waiting, WindowRef) {
        auto* qmenu = qobject_cast<QMenu*>(waiting);
        ASSERT_NE(qmenu, nullptr);
        auto actions = qmenu->actions();
        // Hidden items and the separator have actions too, so the action at index i stands for
        // item i + 1.
        ASSERT_EQ(actions.size(), 7);
        EXPECT_FALSE(SaveWidgetPicture(qmenu, "menu-hidden-disabled-dynamic").empty());
        // The index is that of the action, from 0. Index 3, the separator, has no row. The keys
        // show how modifiers are translated: Command becomes Ctrl and Option becomes Alt.
        struct Shown {
            int index;
            bool visible;
            bool enabled;
            const char* keys;
        } shown[] = {
            {0, true, true, "Ctrl+W"},         {1, false, true, "Ctrl+Alt+W"}, {2, false, true, ""},
            {4, true, true, "Ctrl+Backspace"}, {5, true, true, "F5"},          {6, true, false, ""},
        };
        for (const Shown& s : shown) {
            EXPECT_EQ(actions[s.index]->isVisible(), s.visible) << s.index;
            if (s.visible) { // Qt also disables what it hides
                EXPECT_EQ(actions[s.index]->isEnabled(), s.enabled) << s.index;
            }
            EXPECT_EQ(actions[s.index]->shortcut().toString().toStdString(), s.keys) << s.index;
        }
        // Qt reads a single "&" as the mark of the mnemonic letter, so one is put before the first
        // letter and the ampersand in the item's own text is doubled to show as itself.
        EXPECT_EQ(actions[4]->text().toStdString(), "&Delete && Forget");
        // Pressing Alt swaps the visible one of the two Close actions and releasing it swaps them
        // back. The picture is taken in between, while Alt is down.
        QTest::keyPress(qmenu, Qt::Key_Alt, Qt::AltModifier);
        EXPECT_FALSE(actions[0]->isVisible());
        EXPECT_TRUE(actions[1]->isVisible());
        EXPECT_FALSE(SaveWidgetPicture(qmenu, "menu-dynamic-alt").empty());
        QTest::keyRelease(qmenu, Qt::Key_Alt, Qt::NoModifier);
        EXPECT_TRUE(actions[0]->isVisible());
        EXPECT_FALSE(actions[1]->isVisible());
        QTest::keyPress(qmenu, Qt::Key_Alt, Qt::AltModifier);
        // Chosen with Alt down, when Close All is the visible one, so the call is expected to
        // answer item 2 and not item 1.
        actions[1]->trigger();
        QTest::keyRelease(qmenu, Qt::Key_Alt, Qt::NoModifier); // the desktop remembers held keys
        // Triggering a QAction from code does not hide its QMenu. Closing the menu is what ends
        // the wait in PopUpMenuAt.
        qmenu->close();
    });
    MenuRef chosen = nullptr;
    MenuItemIndex item = 0;
    ASSERT_EQ(PopUpMenuAt(menu, HIPoint{100, 100}, 0, &chosen, &item), noErr);
    EXPECT_EQ(chosen, menu);
    EXPECT_EQ(item, closeAll);
    ASSERT_FALSE(gLog.empty());
    // Keeps the two index reads below within the log.
    ASSERT_GE(gLog.size(), 2u);
    EXPECT_EQ(gLog[0], "enable items");
    EXPECT_EQ(gLog[1], "status clos 1"); // the standard handler, reached from ours
    // The disabled item is asked for its status as well, and just once for the opening of the
    // menu.
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "status unav 7"), 1);
}

// Glyph keys work as key equivalents too, with the modifiers they ask for.
TEST_F(MenuTest, GlyphKeysAreMatchedAsTheKeysTheyShow) {
    MenuItemIndex remove = Append(menu, "Delete", 'dele');
    SetMenuItemKeyGlyph(menu, remove, kMenuDeleteLeftGlyph);
    ASSERT_EQ(InstallMenuKeyEquivalents(menu), noErr);
    // The item was given a glyph but no modifiers, so its key includes Command and a bare
    // Backspace must not match.
    EXPECT_FALSE(MatchMenuKeyEquivalent(Qt::Key_Backspace, 0));
    EXPECT_TRUE(MatchMenuKeyEquivalent(Qt::Key_Backspace, cmdKey));
    // Matching a key also sends the item's command; it is not merely a lookup.
    EXPECT_EQ(gLog.back(), "process dele 1");
    SInt16 glyph = 0;
    GetMenuItemKeyGlyph(menu, remove, &glyph);
    EXPECT_EQ(glyph, kMenuDeleteLeftGlyph);
    // MatchMenuKeyEquivalent takes no menu, so installed keys are shared state. They are removed
    // before TearDown releases the menu.
    RemoveMenuKeyEquivalents(menu);
}

// A nib item names a key without a character by its glyph; a name no key
// has spoils the nib.
TEST_F(MenuTest, ANibItemNamesAKeyWithoutACharacterByItsGlyph) {
    // The first status is what parsing the nib answers. The glyph is compared only when parsing
    // succeeds, so its 0 in the failing rows is a filler. "F5" passes and "f5" fails: the names
    // are case-sensitive.
    struct Case {
        const char* glyph;
        OSStatus made;
        SInt16 set;
    } cases[] = {{"F1", noErr, kMenuF1Glyph},
                 {"F5", noErr, SInt16(kMenuF1Glyph + 4)},
                 {"F13", noErr, kMenuF13Glyph},
                 {"up", noErr, kMenuUpArrowGlyph},
                 {"return", noErr, kMenuReturnGlyph},
                 {"F16", kIBCarbonRuntimeObjectNotOfRequestedType, 0},
                 {"f5", kIBCarbonRuntimeObjectNotOfRequestedType, 0},
                 {"sideways", kIBCarbonRuntimeObjectNotOfRequestedType, 0}};
    for (const Case& c : cases) {
        const std::string text =
            std::string(R"(<nib><menu name="Menu"><item title="Reload" command="rlod" glyph=")") + c.glyph +
            R"(" modifiers="no-command"/></menu></nib>)";
        IBNibRef nib = nullptr;
        // The name is checked when the text is parsed, not when a menu is made from it, so a wrong
        // one yields no nib at all.
        ASSERT_EQ(CreateNibReferenceFromText(text.data(), text.size(), &nib), c.made) << c.glyph;
        if (nib == nullptr)
            continue;
        MenuRef made = nullptr;
        ASSERT_EQ(CreateMenuFromNib(nib, CFSTR("Menu"), &made), noErr);
        // The menu is still used after its nib is gone, so it must not depend on it.
        DisposeNibReference(nib);
        SInt16 glyph = 0;
        GetMenuItemKeyGlyph(made, 1, &glyph);
        EXPECT_EQ(glyph, c.set) << c.glyph;
        ReleaseMenu(made);
    }
}

TEST_F(MenuTest, ContextualAndPopUpMenusAnswerTheChoiceAndSendItsCommand) {
    Append(menu, "Copy", 'copy');
    Append(menu, "Paste", 'past');
    MenuRef sub = nullptr;
    CreateNewMenu(9, 0, &sub);
    Append(sub, "Inner", 'innr');
    // The parent is item 3, hence action 2 below, and has no command of its own.
    MenuItemIndex parent = Append(menu, "More", 0);
    SetMenuItemHierarchicalMenu(menu, parent, sub);
    // The submenu is used until the end of the test, so from here on the parent item's hold on it
    // is what keeps it alive.
    ReleaseMenu(sub);

    // One row for each way a menu can end. The ID tells which menu the item index counts in:
    // action 1 of the outer menu is item 2 of menu 7, and action 0 of the submenu is item 1 of
    // menu 9.
    struct Case {
        const char* name;
        int action;   // index of the action to trigger, -1 none, -2 the help item
        bool submenu; // the action is in the submenu
        OSStatus status;
        UInt32 selection;
        MenuID id;
        MenuItemIndex item;
        const char* command;
    } cases[] = {
        {"item", 1, false, noErr, kCMMenuItemSelected, 7, 2, "process past 2"},
        {"submenu item", 0, true, noErr, kCMMenuItemSelected, 9, 1, "process innr 1"},
        {"dismissed", -1, false, userCanceledErr, kCMNothingSelected, 0, 0, nullptr},
        {"help", -2, false, noErr, kCMShowHelpSelected, 0, 0, nullptr},
    };
    // The Pascal length 0x0d is 13, the number of characters that follow.
    const unsigned char help[] = "\x0dVarnlode Help";
    for (const Case& c : cases) {
        gLog.clear();
        AnswerNextWait([c](QWidget* waiting, WindowRef) {
            auto* qmenu = qobject_cast<QMenu*>(waiting);
            ASSERT_NE(qmenu, nullptr);
            QMenu* in = qmenu;
            if (c.submenu) {
                in = qmenu->actions().at(2)->menu();
                ASSERT_NE(in, nullptr);
                Q_EMIT in->aboutToShow(); // as opening it would
            }
            // The help item comes after the menu's own items, so it is the last action.
            if (c.action == -2)
                qmenu->actions().last()->trigger();
            else if (c.action >= 0)
                in->actions().at(c.action)->trigger();
            qmenu->close();
        });
        // None of the cases expects these starting values, so the call has to write all three
        // results, zeros included, when the menu is dismissed or help is chosen.
        UInt32 selection = 99;
        MenuID id = -1;
        MenuItemIndex item = 99;
        EXPECT_EQ(ContextualMenuSelect(menu, Point{50, 60}, false,
                                       c.action == -2 ? kCMHelpItemOtherHelp : kCMHelpItemRemoveHelp, help,
                                       nullptr, &selection, &id, &item),
                  c.status)
            << c.name;
        EXPECT_EQ(selection, c.selection) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(item, c.item) << c.name;
        // Opening the menu may also log "status" entries, so only those that start with "process"
        // show that a command was sent.
        bool sent = std::find_if(gLog.begin(), gLog.end(), [](const std::string& s) {
                        return s.rfind("process", 0) == 0;
                    }) != gLog.end();
        EXPECT_EQ(sent, c.command != nullptr) << c.name;
        if (c.command != nullptr) {
            // The command is the last thing logged, after the status queries made while the menu
            // was opening.
            EXPECT_EQ(gLog.back(), c.command) << c.name;
        }
    }

    AnswerNextWait([](QWidget* waiting, WindowRef) {
        auto* qmenu = qobject_cast<QMenu*>(waiting);
        ASSERT_NE(qmenu, nullptr);
        qmenu->actions().at(0)->trigger();
        qmenu->close();
    });
    // The result packs the menu ID into the high 16 bits and the item into the low ones: 7 * 65536
    // + 1 = 458753.
    EXPECT_EQ(PopUpMenuSelect(menu, 40, 40, 0), (7 << 16) | 1);
    EXPECT_EQ(gLog.back(), "process copy 1");
    AnswerNextWait([](QWidget* waiting, WindowRef) { waiting->close(); });
    // Zero is the answer for a dismissed menu. As items count from 1, it cannot be mistaken for a
    // choice.
    EXPECT_EQ(PopUpMenuSelect(menu, 40, 40, 0), 0);
}

// A right press opens the contextual menu under a still held button. A
// menu taller than the room about the pointer covers it: the hand's jitter
// over the item that opened under the pointer and the release there choose
// nothing (the menu stays open); a drag to another item and the release
// there choose that item.
class PressPad : public QWidget {
public:
    // Borrowed: the test sets it and the fixture releases it.
    MenuRef menu = nullptr;
    // Starts at 1, which is neither noErr nor userCanceledErr, so a press that never got here
    // fails the check on the status.
    OSStatus status = 1;
    MenuItemIndex chosen = 0;

protected:
    // The menu runs inside the press handler, so the button still counts as held while it is open,
    // and the results are stored by the time the press has been delivered.
    void mousePressEvent(QMouseEvent* e) override {
        const QPoint global = e->globalPosition().toPoint();
        UInt32 selection = 0;
        MenuID id = 0;
        // A Point takes the vertical coordinate first, hence y before x.
        status = ContextualMenuSelect(menu, Point{SInt16(global.y()), SInt16(global.x())}, false,
                                      kCMHelpItemRemoveHelp, nullptr, nullptr, &selection, &id, &chosen);
    }
};

TEST_F(MenuTest, TheReleaseOfThePressThatOpenedAContextualMenuOverItsFirstItemChoosesNothing) {
    // Sixty items make the menu tall enough to lie over the pointer wherever it opens. The
    // commands are consecutive numbers, so each item has one of its own.
    for (int i = 1; i <= 60; i++)
        Append(menu, ("Item " + std::to_string(i)).c_str(), 'it00' + UInt32(i));
    PressPad pad;
    pad.menu = menu;
    pad.setGeometry(0, 0, 400, 400);
    pad.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
    // The same spot in two systems: the pad's own for sending the press, and the screen's for
    // finding the item that opened there.
    const QPoint inPad(200, 200), press = pad.mapToGlobal(inPad);

    struct Case {
        const char* name;
        int dragBy;           // how far below the item under the pointer the release is, in items
        OSStatus status;      // what ContextualMenuSelect answers
        MenuItemIndex offset; // the item chosen: the one under the press, plus this
    } cases[] = {
        {"jitter and release in place", 0, userCanceledErr, 0},
        {"dragged to another item", 3, noErr, 3},
    };
    for (const Case& c : cases) {
        gLog.clear();
        // The answer writes these two by reference. That works because it runs inside the
        // mousePress call below, while both are still in scope.
        MenuItemIndex under = 0;
        bool openAfterRelease = false;
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            auto* qmenu = qobject_cast<QMenu*>(waiting);
            ASSERT_NE(qmenu, nullptr);
            // The moves and the release go to the window and not to the widget, so Qt delivers
            // them as it would real pointer input.
            QWindow* window = qmenu->windowHandle();
            ASSERT_NE(window, nullptr);
            const QPoint at = qmenu->mapFromGlobal(press);
            QAction* first = qmenu->actionAt(at);
            ASSERT_NE(first, nullptr) << c.name << ": the menu does not cover the pointer";
            // Actions count from 0 and menu items from 1.
            under = MenuItemIndex(qmenu->actions().indexOf(first) + 1);
            const QRect item = qmenu->actionGeometry(first);
            // The release is 16 pixels to the right and the given number of item heights down.
            // With items 20 high, dragging by 3 ends 60 lower; dragging by 0 stays on the same
            // item.
            const QPoint to = at + QPoint(16, c.dragBy * item.height());
            // A hand is never still: the pointer wanders along the item.
            for (int i = 1; i <= 8; i++)
                QTest::mouseMove(window, at + QPoint(2 * i, i % 2));
            // Goes down in quarters, for example 15, 30, 45 and 60, so the menu sees a drag and
            // not a jump. Multiplying before dividing makes the last step land exactly on the
            // target.
            for (int i = 1; i <= 4; i++)
                QTest::mouseMove(window, at + QPoint(16, (to - at).y() * i / 4));
            QTest::mouseRelease(window, Qt::RightButton, {}, to);
            // Must be read before the close below. A menu that is still open has not taken the
            // release as a choice, and closing it then gives userCanceledErr.
            openAfterRelease = qmenu->isVisible();
            if (openAfterRelease)
                qmenu->close();
        });
        // Puts the real cursor where the simulated press will be, so code that asks for the
        // pointer's position agrees with the event.
        QCursor::setPos(press);
        // Returns only when the menu has closed, since the pad's press handler waits for it. The
        // checks can follow directly.
        QTest::mousePress(pad.windowHandle(), Qt::RightButton, {}, inPad);
        EXPECT_EQ(pad.status, c.status) << c.name;
        EXPECT_EQ(openAfterRelease, c.offset == 0) << c.name;
        const bool sent = std::any_of(gLog.begin(), gLog.end(),
                                      [](const std::string& s) { return s.rfind("process", 0) == 0; });
        EXPECT_EQ(sent, c.status == noErr) << c.name;
        if (c.status == noErr) {
            // The expected item is relative to the one found under the pointer, because which item
            // opens there depends on the screen and the font.
            EXPECT_EQ(pad.chosen, under + c.offset) << c.name;
        }
    }
}

// Carries the menu to the thread and the answers back. Both answers start at values the test does
// not expect, so a thread that never ran is noticed. It lives on the test's stack and has to
// outlast the thread's run.
struct ThreadAnswers {
    MenuRef menu;
    OSStatus contextual = 0;
    SInt32 popUp = -1;
};

// Makes both calls in a row and stores what they return; the assertions are left to the test,
// after the yield.
void* SelectFromThread(void* p) {
    auto* a = static_cast<ThreadAnswers*>(p);
    UInt32 selection = 0;
    a->contextual = ContextualMenuSelect(a->menu, Point{10, 10}, false, kCMHelpItemRemoveHelp, nullptr,
                                         nullptr, &selection, nullptr, nullptr);
    a->popUp = PopUpMenuSelect(a->menu, 10, 10, 0);
    return nullptr;
}

TEST_F(MenuTest, MenusAreNotRunOffTheMainFiber) {
    Append(menu, "Copy", 'copy');
    ThreadAnswers answers{menu};
    // Taken before the thread runs. An unchanged count afterwards proves that neither call began
    // to wait, which return values alone would not show.
    UInt32 waits = WaitsBegun();
    ThreadID thread = kNoThreadID;
    ASSERT_EQ(NewThread(kCooperativeThread, SelectFromThread, &answers, 0, kCreateIfNeeded, nullptr, &thread),
              noErr);
    // The thread is cooperative, so it gets its turn here. Both calls return at once, so it has
    // finished when control comes back.
    YieldToThread(thread);
    EXPECT_EQ(answers.contextual, errAlreadyInModalLoop);
    // The same zero as for a dismissed menu, so callers of PopUpMenuSelect cannot tell a refusal
    // from a cancel.
    EXPECT_EQ(answers.popUp, 0);
    EXPECT_EQ(WaitsBegun(), waits);
}

// The menu named "Bad" has a value for "hidden" that is not a truth value. One test parses the
// text whole to see it refused; the tests that need the bar cut that menu out first.
const char* kBarNib = R"(<nib>
  <menu name="MenuBar">
    <item title="File">
      <menu title="File">
        <item title="Shut" command="shut" key="W"/>
        <item title="Close All" command="clsa" key="W" modifiers="option" dynamic="true"/>
        <item title="Hidden" command="hidn" hidden="true"/>
      </menu>
    </item>
    <item title="Edit">
      <menu title="Edit"><item title="Copy" command="copy" key="C"/></menu>
    </item>
  </menu>
  <menu name="Bad"><item title="x" hidden="perhaps"/></menu>
</nib>)";

TEST_F(MenuTest, TheRootMenuIsTheBarOfEveryDocumentWindow) {
    IBNibRef nib = nullptr;
    // One bad attribute makes the whole nib fail, even though the menu bar in it is well formed.
    ASSERT_EQ(CreateNibReferenceFromText(kBarNib, strlen(kBarNib), &nib),
              kIBCarbonRuntimeObjectNotOfRequestedType);
    std::string good(kBarNib);
    // Removes the text from the start of the "Bad" menu up to the closing tag. The length is the
    // difference of the two positions.
    good.erase(good.find("  <menu name=\"Bad\""), good.find("</nib>") - good.find("  <menu name=\"Bad\""));
    ASSERT_EQ(CreateNibReferenceFromText(good.data(), good.size(), &nib), noErr);

    // The order is top, left, bottom, right, so the content is 200 high and 300 wide.
    Rect bounds{100, 100, 300, 400};
    WindowRef before = nullptr;
    // Made before there is a bar, while the next document window is made after it. The loop below
    // expects the same bar in both.
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &before),
              noErr);
    ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
    // A name the nib does not have is an error, and the bar set just before stays: the windows
    // below still show its two menus.
    EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("Missing")), kIBCarbonRuntimeCantFindObject);
    DisposeNibReference(nib);
    WindowRef after = nullptr, utility = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &after),
              noErr);
    ASSERT_EQ(CreateNewWindow(kUtilityWindowClass, 0, &bounds, &utility), noErr);

    for (WindowRef w : {before, after}) {
        ShowWindow(w);
        QApplication::processEvents();
        auto* bar = WindowWidgetOf(w)->findChild<QMenuBar*>("MainMenu");
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->actions().size(), 2);
        EXPECT_EQ(bar->actions().at(0)->text().toStdString(), "&File");
        EXPECT_EQ(bar->actions().at(1)->text().toStdString(), "&Edit");
        // The bar takes no room from the content: bottom 300 less top 100 is still 200.
        EXPECT_EQ(ControlWidgetOf(HIViewGetRoot(w))->height(), 200) << "the content keeps its size";
    }
    EXPECT_EQ(WindowWidgetOf(utility)->findChild<QMenuBar*>(), nullptr);

    // The root menu comes with a reference that the ReleaseMenu below gives back. The File menu
    // read from it is used without a release of its own.
    MenuRef root = AcquireRootMenu();
    ASSERT_NE(root, nullptr);
    MenuRef file = GetMenuItemHierarchicalMenu(root, 1);
    MenuItemAttributes attributes = 0;
    GetMenuItemAttributes(file, 2, &attributes);
    EXPECT_EQ(attributes, MenuItemAttributes(kMenuItemAttrDynamic));
    GetMenuItemAttributes(file, 3, &attributes);
    EXPECT_EQ(attributes, MenuItemAttributes(kMenuItemAttrHidden));
    ReleaseMenu(root);

    // Opening a bar menu fills it; choosing sends the command; its keys work
    // from every window.
    auto* bar = WindowWidgetOf(after)->findChild<QMenuBar*>("MainMenu");
    QMenu* fileMenu = bar->actions().at(0)->menu();
    Q_EMIT fileMenu->aboutToShow();
    ASSERT_EQ(fileMenu->actions().size(), 3);
    // The second item is dynamic and shows only while Alt is held; the third is hidden. Both still
    // have an action, so indices keep matching the nib.
    EXPECT_FALSE(fileMenu->actions().at(1)->isVisible());
    EXPECT_FALSE(fileMenu->actions().at(2)->isVisible());
    EXPECT_FALSE(SaveWindowPicture(after, "window-menu-bar").empty());
    fileMenu->actions().at(0)->trigger();
    EXPECT_EQ(gLog.back(), "process shut 1");
    // The Edit menu has not been opened in this test, so its key must work without the menu having
    // been filled first.
    EXPECT_TRUE(MatchMenuKeyEquivalent('C', cmdKey));
    EXPECT_EQ(gLog.back(), "process copy 1");

    // Setting no root menu takes the bar out of windows that already exist and stops its keys from
    // matching.
    ASSERT_EQ(SetRootMenu(nullptr), noErr);
    EXPECT_EQ(WindowWidgetOf(before)->findChild<QMenuBar*>(), nullptr);
    EXPECT_FALSE(MatchMenuKeyEquivalent('C', cmdKey));
    for (WindowRef w : {before, after, utility})
        DisposeWindow(w);
}

TEST_F(MenuTest, ANibMenuCarriesTheIDItNamesAndABadIDSpoilsTheNib) {
    // Menu IDs are signed 16-bit numbers. -32768 is the lowest that fits, 40000 is above the
    // highest, 32767, and "two" is no number; the last two fail the parse, so their expected ID is
    // not looked at.
    struct Case {
        const char* id;
        OSStatus made;
        MenuID found;
    };
    for (const Case& c : {Case{"2000", noErr, 2000}, Case{"-32768", noErr, -32768},
                          Case{"40000", kIBCarbonRuntimeObjectNotOfRequestedType, 0},
                          Case{"two", kIBCarbonRuntimeObjectNotOfRequestedType, 0}}) {
        const std::string text = std::string(R"(<nib><menu name="MenuBar"><item title="Plug-ins">)") +
                                 R"(<menu title="Plug-ins" id=")" + c.id + R"("/></item></menu></nib>)";
        IBNibRef nib = nullptr;
        ASSERT_EQ(CreateNibReferenceFromText(text.data(), text.size(), &nib), c.made) << c.id;
        if (nib == nullptr)
            continue;
        ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
        DisposeNibReference(nib);
        MenuRef root = AcquireRootMenu();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(GetMenuID(GetMenuItemHierarchicalMenu(root, 1)), c.found) << c.id;
        EXPECT_EQ(GetMenuID(root), 0) << "a menu that names none";
        ReleaseMenu(root);
        // Each round ends without a bar, so the next case cannot pass on the menu left by this
        // one.
        ASSERT_EQ(SetRootMenu(nullptr), noErr);
    }
}

// The order of the items matters, since the tests reach them by index: Copy is action 2, Paste 3,
// Select All 4. Delete Word has no key here; a test gives it one as item 6.
const char* kEditBarNib = R"(<nib>
  <menu name="MenuBar">
    <item title="Edit">
      <menu title="Edit">
        <item title="Undo" command="undo" key="Z"/>
        <item title="Cut" command="cut " key="X"/>
        <item title="Copy" command="copy" key="C"/>
        <item title="Paste" command="past" key="V"/>
        <item title="Select All" command="sall" key="A"/>
        <item title="Delete Word" command="dwrd"/>
      </menu>
    </item>
  </menu>
</nib>)";

// Counts the copies taken by all installations of the handler below, so one key press that reached
// two of them would show as 2.
int gTakenCopies = 0;
// Claims 'copy' alone. For other commands it answers eventNotHandledErr, which lets them go on to
// the next handler.
OSStatus TakeCopy(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended cmd{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    if (cmd.commandID != 'copy')
        return eventNotHandledErr;
    gTakenCopies++;
    return noErr;
}

TEST_F(MenuTest, EditKeysWorkInTextFieldsOfDocumentWindowsAndSheetsUnderAnEditMenu) {
    RemoveEventHandler(commands); // nobody else answers commands here
    // TearDown removes whatever this holds, so it is cleared to keep the same handler from being
    // removed twice.
    commands = nullptr;
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(kEditBarNib, strlen(kEditBarNib), &nib), noErr);
    ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
    DisposeNibReference(nib);
    MenuRef root = AcquireRootMenu();
    SetMenuItemKeyGlyph(GetMenuItemHierarchicalMenu(root, 1), 6, kMenuDeleteLeftGlyph); // Ctrl+Backspace
    ReleaseMenu(root);
    Rect bounds{100, 100, 300, 400};
    WindowRef document = nullptr, sheet = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &document),
              noErr);
    Rect sheetBounds{0, 0, 120, 300};
    ASSERT_EQ(CreateNewWindow(kSheetWindowClass, 0, &sheetBounds, &sheet), noErr);
    ControlRef from = nullptr, to = nullptr, inSheet = nullptr;
    CreateEditUnicodeTextControl(document, HIRect{{10, 10}, {200, 24}}, CFSTR("copied words"), false, false,
                                 &from);
    CreateEditUnicodeTextControl(document, HIRect{{10, 40}, {200, 24}}, nullptr, false, false, &to);
    CreateEditUnicodeTextControl(sheet, HIRect{{10, 10}, {200, 24}}, nullptr, false, false, &inSheet);
    SelectWindow(document);
    QApplication::processEvents();
    auto key = [](ControlRef field, Qt::Key k) {
        QTest::keyClick(ControlWidgetOf(field), k, Qt::ControlModifier);
    };
    // Reads the text through a copy that it owns and releases. The buffer holds 255 bytes of
    // UTF-8, plenty for the short texts used here.
    auto text = [](ControlRef field) {
        CFStringRef s = HIViewCopyText(field);
        char buffer[256] = {};
        CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(s);
        return std::string(buffer);
    };
    // The clipboard is shared beyond this test, so text left on it could be taken for the result
    // of the copy below.
    QApplication::clipboard()->clear();
    ASSERT_EQ(SetKeyboardFocus(document, from, kControlFocusNextPart), noErr);
    // The Edit menu shows what the focused field can do.
    auto* bar = WindowWidgetOf(document)->findChild<QMenuBar*>("MainMenu");
    ASSERT_NE(bar, nullptr);
    QMenu* edit = bar->actions().at(0)->menu();
    Q_EMIT edit->aboutToShow();
    EXPECT_FALSE(edit->actions().at(2)->isEnabled()) << "Copy without a selection";
    EXPECT_TRUE(edit->actions().at(4)->isEnabled()) << "Select All";
    key(from, Qt::Key_A);
    key(from, Qt::Key_C);
    // Signals the opening again, because the enabled states are brought up to date when the menu
    // opens, not when the selection changes.
    Q_EMIT edit->aboutToShow();
    EXPECT_TRUE(edit->actions().at(2)->isEnabled()) << "Copy with a selection";
    EXPECT_TRUE(edit->actions().at(3)->isEnabled()) << "Paste with text on the clipboard";
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "copied words");
    ASSERT_EQ(SetKeyboardFocus(document, to, kControlFocusNextPart), noErr);
    key(to, Qt::Key_V);
    key(to, Qt::Key_V);
    EXPECT_EQ(text(to), "copied wordscopied words");
    key(to, Qt::Key_Z);
    // One undo takes back one of the two pastes, so each paste is an undo step of its own.
    EXPECT_EQ(text(to), "copied words");
    key(to, Qt::Key_A);
    key(to, Qt::Key_X);
    EXPECT_EQ(text(to), "");
    // A key whose command nobody handles goes on to the field (Ctrl+Back-
    // space deletes the word before the cursor); one that is handled is
    // eaten.
    HIViewSetText(to, CFSTR("keep gone"));
    // The cursor has to be after "gone" for the next key to delete that word. The space before it
    // stays, which gives "keep ".
    QTest::keyClick(ControlWidgetOf(to), Qt::Key_End);
    key(to, Qt::Key_Backspace);
    EXPECT_EQ(text(to), "keep ");
    static const EventTypeSpec kProcess = {kEventClassCommand, kEventCommandProcess};
    EventHandlerRef taker = nullptr;
    // The same handler goes on the window here and on the field further down, to see which of the
    // two gets the command.
    InstallEventHandler(GetWindowEventTarget(document), TakeCopy, 1, &kProcess, nullptr, &taker);
    // A marker text: had the field copied as well, the clipboard would read "not copied".
    QApplication::clipboard()->setText("kept");
    ASSERT_EQ(SetKeyboardFocus(document, from, kControlFocusNextPart), noErr);
    HIViewSetText(from, CFSTR("not copied"));
    key(from, Qt::Key_A);
    gTakenCopies = 0;
    InstallEventHandler(GetControlEventTarget(from), TakeCopy, 1, &kProcess, nullptr, nullptr);
    key(from, Qt::Key_C);
    // The focused field's handler takes the command and answers noErr, so the window's handler
    // does not see it. The count is 1 and not 2.
    EXPECT_EQ(gTakenCopies, 1);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "kept");
    RemoveEventHandler(taker);

    // In a sheet the same.
    ASSERT_EQ(ShowSheetWindow(sheet, document), noErr);
    QApplication::processEvents();
    ASSERT_EQ(SetKeyboardFocus(sheet, inSheet, kControlFocusNextPart), noErr);
    key(inSheet, Qt::Key_V);
    EXPECT_EQ(text(inSheet), "kept");
    // The sheet is hidden and disposed of before the document window it is attached to.
    HideSheetWindow(sheet);
    DisposeWindow(sheet);
    DisposeWindow(document);
    SetRootMenu(nullptr);
}

// A name edited in place in a list is a text of its own, not a control:
// its editing keys edit it, though the menus give them commands (Ctrl+A
// selected every item of the folder, Ctrl+V pasted nothing).
TEST_F(MenuTest, EditingKeysGoToATextEditedInPlaceNotToTheMenus) {
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(kEditBarNib, strlen(kEditBarNib), &nib), noErr);
    ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
    DisposeNibReference(nib);
    Rect bounds{100, 100, 300, 400};
    WindowRef document = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &document),
              noErr);
    ControlRef pane = nullptr;
    // Gives the window a real edit control too, so the keys have somewhere else to go than the
    // in-place editor that holds the focus.
    ASSERT_EQ(CreateEditUnicodeTextControl(document, HIRect{{10, 10}, {200, 24}}, nullptr, false, false, &pane),
              noErr);
    // A bare Qt widget with no ControlRef behind it, placed directly in the window's widget.
    auto* editor = new QLineEdit(QStringLiteral("a.txt"), WindowWidgetOf(document));
    editor->setGeometry(10, 60, 200, 24);
    SelectWindow(document);
    editor->show();
    editor->setFocus();
    QApplication::processEvents();
    QApplication::clipboard()->setText(QStringLiteral("renamed"));
    gLog.clear();
    // Moves the cursor to the end with nothing selected, so the selection checked next can only
    // come from Ctrl+A.
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(editor->selectedText().toStdString(), "a.txt") << "Ctrl+A selects the name's text";
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor->text().toStdString(), "renamed") << "Ctrl+V pastes over the selection";
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->text().toStdString(), "a.txt") << "Ctrl+Z undoes the paste";
    // "status" entries are allowed, since asking about a command does not run it.
    for (const std::string& logged : gLog)
        EXPECT_EQ(logged.rfind("process", 0), std::string::npos) << "a menu command ran: " << logged;
    // The editor is a child of the window's widget, and Qt deletes children with their parent. It
    // has to go first, or this pointer would already be dangling.
    delete editor;
    DisposeWindow(document);
    SetRootMenu(nullptr);
}

// The three titles start with different letters, so each Alt key picks one menu. Refresh has no
// key here; the test gives it F5.
const char* kViewBarNib = R"(<nib>
  <menu name="MenuBar">
    <item title="File">
      <menu title="File">
        <item title="Open" command="open" key="O"/>
        <item title="Close" command="clos" key="W"/>
      </menu>
    </item>
    <item title="Edit"><menu title="Edit"><item title="Copy" command="copy" key="C"/></menu></item>
    <item title="View"><menu title="View"><item title="Refresh" command="rfsh"/></menu></item>
  </menu>
</nib>)";

TEST_F(MenuTest, FunctionKeysWithoutCtrlAltMnemonicsAndF10ReachTheMenus) {
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(kViewBarNib, strlen(kViewBarNib), &nib), noErr);
    ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
    DisposeNibReference(nib);
    MenuRef root = AcquireRootMenu();
    MenuRef view = GetMenuItemHierarchicalMenu(root, 3);
    SetMenuItemKeyGlyph(view, 1, SInt16(kMenuF1Glyph + 4)); // F5
    SetMenuItemModifiers(view, 1, kMenuNoCommandModifier);
    ReleaseMenu(root);
    Rect bounds{100, 100, 300, 400};
    WindowRef w = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &w), noErr);
    ControlRef field = nullptr;
    CreateEditUnicodeTextControl(w, HIRect{{10, 10}, {200, 24}}, nullptr, false, false, &field);
    SelectWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(WindowWidgetOf(w)));
    SetKeyboardFocus(w, field, kControlFocusNextPart);
    // The keys are sent to the text field, which has the focus, to show that they get past it to
    // the menus.
    QWidget* typing = ControlWidgetOf(field);
    auto* bar = WindowWidgetOf(w)->findChild<QMenuBar*>("MainMenu");
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> titles;
    for (QAction* a : bar->actions())
        titles.push_back(a->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Edit", "&View"}));

    gLog.clear();
    QTest::keyClick(typing, Qt::Key_F5);
    EXPECT_EQ(gLog.back(), "process rfsh 1") << "F5 needs no Ctrl";

    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int opened; // the bar menu that opens
    } cases[] = {{"Alt+F", Qt::Key_F, Qt::AltModifier, 0},
                 {"Alt+V", Qt::Key_V, Qt::AltModifier, 2},
                 {"F10", Qt::Key_F10, Qt::NoModifier, 0}};
    for (const Case& c : cases) {
        // The offscreen desktop forgets the active window when a menu closes.
        QApplication::setActiveWindow(WindowWidgetOf(w));
        SetKeyboardFocus(w, field, kControlFocusNextPart);
        QTest::keyClick(typing, c.key, c.modifiers);
        QMenu* menu = bar->actions().at(c.opened)->menu();
        // The menu may open only once events are processed, so this polls for up to 50 * 10 = 500
        // milliseconds and stops as soon as it is visible.
        for (int i = 0; i < 50 && !menu->isVisible(); ++i)
            QTest::qWait(10);
        EXPECT_TRUE(menu->isVisible()) << c.name;
        if (std::string(c.name) == "Alt+F") {
            EXPECT_FALSE(SaveWindowPicture(w, "menu-bar-mnemonics").empty());
            EXPECT_FALSE(SaveWidgetPicture(menu, "menu-file-mnemonics").empty());
        }
        // Escape closes the menu, a second one leaves the bar.
        QTest::keyClick(menu, Qt::Key_Escape);
        // Closing the menu can leave its title active in the bar. The second Escape is sent only
        // then, so the next case starts from an inactive bar.
        if (bar->activeAction() != nullptr)
            QTest::keyClick(bar, Qt::Key_Escape);
        QApplication::processEvents();
        CFStringRef text = HIViewCopyText(field);
        // An empty field shows that the letter of Alt+F or Alt+V did not also arrive as typing.
        EXPECT_EQ(CFStringGetLength(text), 0) << c.name << ": nothing typed";
        CFRelease(text);
    }
    DisposeWindow(w);
    SetRootMenu(nullptr);
}

// Qt may ask a key's override pass again, with the press's copy of the key
// (no time of its own), of the widget that took the focus while the first
// pass ran the command (a closed tab's field gives it to the next tab's):
// the command runs once for the press.
TEST_F(MenuTest, AKeyPressRunsItsCommandOnceWhenItsOverridePassIsAskedAgain) {
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(kViewBarNib, strlen(kViewBarNib), &nib), noErr);
    ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
    DisposeNibReference(nib);
    Rect bounds{100, 100, 300, 400};
    WindowRef w = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &w), noErr);
    ControlRef first = nullptr, second = nullptr;
    CreateEditUnicodeTextControl(w, HIRect{{10, 10}, {200, 24}}, nullptr, false, false, &first);
    CreateEditUnicodeTextControl(w, HIRect{{10, 40}, {200, 24}}, nullptr, false, false, &second);
    SelectWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(WindowWidgetOf(w)));
    SetKeyboardFocus(w, first, kControlFocusNextPart);
    // Delivers a Ctrl+O event straight to the given field, wherever the focus is. "\x0f" is the
    // control character that Ctrl+O produces, and a time of 0 marks an event with no time of its
    // own.
    auto send = [](ControlRef to, QEvent::Type type, quint64 time) {
        QKeyEvent key(type, Qt::Key_O, Qt::ControlModifier, QStringLiteral("\x0f"));
        key.setTimestamp(time);
        QApplication::sendEvent(ControlWidgetOf(to), &key);
    };
    // The second press, at 1002 after 1001, makes sure that dropping repeats does not also drop a
    // new press of the same key.
    for (int press = 1; press <= 2; press++) {
        gLog.clear();
        // The first pass goes to the first field with a time. The repeated pass and the press go
        // to the second field without one, as if the focus had moved in between.
        send(first, QEvent::ShortcutOverride, 1000 + press);
        send(second, QEvent::ShortcutOverride, 0);
        send(second, QEvent::KeyPress, 0);
        EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "process open 1"), 1) << "press " << press;
    }
    DisposeWindow(w);
    SetRootMenu(nullptr);
}

// With a screen reader's bus up, Qt's accessibility bridge holds each key
// press back until the reader's registry answers, then sends a copy of it
// (no time of its own), which Qt asks the override pass of again: the
// override passes of Ctrl and of Ctrl+O come first, then the presses, to
// whichever widget has the focus by then. Each press runs its command once.
TEST_F(MenuTest, AKeyPressHeldBackBehindTheNextKeysOverridePassRunsItsCommandOnce) {
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(kViewBarNib, strlen(kViewBarNib), &nib), noErr);
    ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
    DisposeNibReference(nib);
    Rect bounds{100, 100, 300, 400};
    WindowRef w = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &w), noErr);
    ControlRef field = nullptr;
    CreateEditUnicodeTextControl(w, HIRect{{10, 10}, {200, 24}}, nullptr, false, false, &field);
    SelectWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(WindowWidgetOf(w)));
    SetKeyboardFocus(w, field, kControlFocusNextPart);
    QWidget* widget = ControlWidgetOf(field);

    // A step: 'c' or 'o' is the override pass of Ctrl or Ctrl+O as the
    // desktop delivers it (with its time), 'C' or 'O' the bridge's copy of
    // that press (no time: Qt asks the override pass, then delivers it).
    struct Case {
        const char* what;
        const char* steps;
        long commands;
    } cases[] = {
        {"Ctrl+O held back behind Ctrl's copy", "coCO", 1},
        {"Ctrl+O pressed twice before either copy", "cooCOO", 2},
        {"the copies come in time", "cCoO", 1},
        {"Ctrl+O pressed again once its copy came", "coCOoO", 2},
    };
    // Declared outside the loop and only ever raised, so no two override passes share a time, not
    // even across cases.
    quint64 time = 1000;
    for (const Case& c : cases) {
        gLog.clear();
        for (const char* step = c.steps; *step != '\0'; ++step) {
            const bool copy = std::isupper(static_cast<unsigned char>(*step));
            const Qt::Key k =
                std::tolower(static_cast<unsigned char>(*step)) == 'c' ? Qt::Key_Control : Qt::Key_O;
            QKeyEvent key(copy ? QEvent::KeyPress : QEvent::ShortcutOverride, k, Qt::ControlModifier,
                          k == Qt::Key_O ? QStringLiteral("\x0f") : QString());
            // Copies get time 0. The others get the next number, so the first case has 1001 for
            // 'c' and 1002 for 'o'.
            key.setTimestamp(copy ? 0 : ++time);
            QApplication::sendEvent(widget, &key);
        }
        EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "process open 1"), c.commands) << c.what;
    }
    CFStringRef text = HIViewCopyText(field);
    // The copies are real key presses sent to the field, so this checks that none of them left a
    // character behind.
    EXPECT_EQ(CFStringGetLength(text), 0) << "a press the menus took typed into the field";
    CFRelease(text);
    DisposeWindow(w);
    SetRootMenu(nullptr);
}

TEST_F(MenuTest, FixedAndResizableWindowsKeepTheirContentSizeUnderTheBar) {
    std::string text(kBarNib);
    // Cuts out the "Bad" menu, which would make the whole text fail to parse.
    text.erase(text.find("  <menu name=\"Bad\""), text.find("</nib>") - text.find("  <menu name=\"Bad\""));
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReferenceFromText(text.data(), text.size(), &nib), noErr);
    // The four rows pair a fixed and a resizable window with the bar set before and after the
    // window is made. The size must come out the same in all of them.
    struct Case {
        WindowAttributes attributes;
        bool barFirst; // the root menu is set before the window is made
    } cases[] = {
        {0, true}, {0, false}, {kWindowResizableAttribute, true}, {kWindowResizableAttribute, false}};
    for (const Case& c : cases) {
        // Clears the bar first, so a row that sets it late really begins with a window that has
        // none.
        SetRootMenu(nullptr);
        if (c.barFirst) {
            ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
        }
        Rect bounds{100, 100, 300, 400}; // 300 x 200
        WindowRef w = nullptr;
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, c.attributes, &bounds, &w), noErr);
        if (!c.barFirst) {
            ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
        }
        ShowWindow(w);
        QApplication::processEvents();
        Rect content{};
        ASSERT_EQ(GetWindowBounds(w, kWindowContentRgn, &content), noErr);
        // This is measured with the bar in place: the bar has to add to the window's height and
        // not cut into the content's 200.
        EXPECT_EQ(content.right - content.left, 300) << c.attributes << " " << c.barFirst;
        EXPECT_EQ(content.bottom - content.top, 200) << c.attributes << " " << c.barFirst;
        // Taking the bar away gives its height back.
        SetRootMenu(nullptr);
        QApplication::processEvents();
        ASSERT_EQ(GetWindowBounds(w, kWindowContentRgn, &content), noErr);
        EXPECT_EQ(content.bottom - content.top, 200) << c.attributes << " " << c.barFirst;
        // With the bar gone the widget is as tall as its content again, so no empty strip is left
        // where the bar was.
        EXPECT_EQ(WindowWidgetOf(w)->height(), 200) << c.attributes << " " << c.barFirst;
        DisposeWindow(w);
    }
    // All four rounds use this one nib, so it is disposed of only after the loop.
    DisposeNibReference(nib);
}

} // namespace
