/*
 * Tests the component views of the bookmark editor: the geometry of the card that stacks them, the
 * lookup of a layout entry by protocol and action, the protocol pop-up, and the keyboard order of
 * a whole form. The fixture starts the component classes before each test, so that views can be
 * created by class id. The geometry tests use plain views of known height, and the lookup test
 * parses a small table of its own. The pop-up and keyboard tests build a Form, which records the
 * protocol changes it receives. Those changes travel as posted events and are settled before a
 * test reads them.
 */
#include "editors/BIComponentView.h"

#include "editors/BookmarkInputLayout.h"
#include "editors/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using edtest::Form;

// A fatal failure in SetUp keeps the test body from running, so no test goes on to create a
// component after a failed start.
class Components : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        ASSERT_TRUE(edtest::StartComponents());
    }
};

// A plain view of the given height standing in for a component.
HIViewRef Filler(CGFloat height) {
    HIViewRef v = nullptr;
    CreatePlainHIView(v);
    // Only the height matters to the stacking. The width of 10 is replaced by the card's 500 when
    // the view is laid out.
    HIRect frame{{0, 0}, {10, height}};
    HIViewSetFrame(v, &frame);
    return v;
}

// The content is 580 wide, a card of 500 with 40 on either side, and as high as its components
// plus 40 above and below. In the 800 by 300 case the components add up to 100, so the content is
// 180 high; half the spare width of 220 gives x = 110 and a third of the spare height of 120 gives
// y = 40. Where the view is smaller than the content, the origin stays at 0 and does not turn
// negative.
TEST_F(Components, ContentRectCentresTheCardAndDropsItAThirdOfTheSpareHeight) {
    struct Case {
        CGFloat width, height;
        std::vector<CGFloat> components;
        HIRect expected;
    } cases[] = {
        {400, 60, {}, {{0, 0}, {580, 80}}},
        {800, 300, {60, 40}, {{110, 40}, {580, 180}}},
        {580, 100, {30, 30, 30}, {{0, 0}, {580, 170}}},
    };
    for (const Case& c : cases) {
        HIViewRef view = nullptr;
        ASSERT_EQ(NewComponentBaseView(view), noErr);
        HIRect frame{{0, 0}, {c.width, c.height}};
        HIViewSetFrame(view, &frame);
        for (CGFloat h : c.components)
            ComponentBaseViewAdd(view, Filler(h));
        HIRect rect = GetComponentBaseView(view)->GetContentRect();
        EXPECT_EQ(rect.origin.x, c.expected.origin.x) << c.width;
        EXPECT_EQ(rect.origin.y, c.expected.origin.y) << c.width;
        EXPECT_EQ(rect.size.width, c.expected.size.width) << c.width;
        EXPECT_EQ(rect.size.height, c.expected.size.height) << c.width;
        CFRelease(view);
    }
}

TEST_F(Components, LayoutStacksWithoutGapsAndScrollingMovesEveryComponent) {
    HIViewRef view = nullptr;
    ASSERT_EQ(NewComponentBaseView(view), noErr);
    HIRect frame{{0, 0}, {580, 100}};
    HIViewSetFrame(view, &frame);
    ComponentBaseViewAdd(view, Filler(30));
    ComponentBaseViewAdd(view, Filler(50));
    // The fillers still have the frames they were made with, so the layout has to run before their
    // positions mean anything.
    ComponentBaseViewLayout(view);
    std::vector<HIRect> frames;
    // The view itself keeps the place of the walk, so it is reset before the loop. The walk ends
    // when ComponentBaseViewNext answers false.
    ComponentBaseViewResetIteration(view);
    for (HIViewRef c = nullptr; ComponentBaseViewNext(view, c);) {
        HIRect f;
        HIViewGetFrame(c, &f);
        frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), 2u);
    // The first component sits inside the margin of 40, and the second starts where the first
    // ends, at 40 + 30 = 70.
    EXPECT_EQ(frames[0].origin.x, 40);
    EXPECT_EQ(frames[0].origin.y, 40);
    EXPECT_EQ(frames[0].size.width, 500);
    EXPECT_EQ(frames[1].origin.y, 70);
    // Past the last one the walk answers false until it is reset.
    HIViewRef none = nullptr;
    EXPECT_FALSE(ComponentBaseViewNext(view, none));

    // The content is 30 + 50 + 80 = 160 high in a view of 100, so a scroll of 30 lies within the
    // spare 60 and is taken as it is, while the x of -5 is held at 0. The first component moves up
    // from 40 to 40 - 30 = 10.
    GetComponentBaseView(view)->ScrollTo(-5, 30);
    EXPECT_EQ(GetComponentBaseView(view)->GetOrigin().x, 0);
    EXPECT_EQ(GetComponentBaseView(view)->GetOrigin().y, 30);
    HIViewRef first = nullptr;
    ASSERT_TRUE(ComponentBaseViewFirst(view, first));
    HIRect moved;
    HIViewGetFrame(first, &moved);
    EXPECT_EQ(moved.origin.y, 10);

    ComponentBaseViewRemoveAll(view);
    EXPECT_FALSE(ComponentBaseViewFirst(view, first));
    EXPECT_FALSE(ComponentBaseViewLast(view, first));
    // Removing the components also takes the scroll position back from 30 to 0, so components
    // added later do not start out shifted.
    EXPECT_EQ(GetComponentBaseView(view)->GetOrigin().y, 0);
    CFRelease(view);
}

TEST_F(Components, CreationFailsWithoutTheBookmarkAndPostsNothingOutsideAForm) {
    HIViewRef view = nullptr;
    // A failed creation must leave the view null as well as return an error, so the caller has
    // nothing to release.
    EXPECT_NE(CreateComponentView(kServerComponentClassID, edtest::LayoutTable(), nullptr, 1, 3, view),
              noErr);
    EXPECT_EQ(view, nullptr);
    BookmarkRecord bookmark = NewBookmarkRecord();
    ASSERT_EQ(CreateComponentView(kServerComponentClassID, edtest::LayoutTable(), bookmark, 1, 3, view),
              noErr);
    // No superview: neither event goes anywhere, and nothing fails.
    GetComponentView(view)->PostValueChangedEvent();
    GetComponentView(view)->PostProtocolChangedEvent(2, 3);
    SettlePostedEvents();
    // The event named protocol 2, but posting it does not alter the component, which keeps the 1
    // and 3 it was created with.
    EXPECT_EQ(ComponentGetProtocol(view), 1);
    EXPECT_EQ(ComponentGetAction(view), 3);
    // The base's store refuses; the buttons' never does.
    HIViewRef buttons = nullptr;
    ASSERT_EQ(CreateComponentView(kButtonsComponentClassID, edtest::LayoutTable(), bookmark, 1, 3, buttons),
              noErr);
    EXPECT_TRUE(ComponentStore(buttons, bookmark));
    CFRelease(view);
    CFRelease(buttons);
    CFRelease(bookmark);
}

// ---- The layout table ----

CFDictionaryRef TableFromXML(const char* xml) {
    // The caller owns the returned dictionary and releases it. XML that does not parse gives null,
    // so a test checks the result before it looks anything up.
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml), CFIndex(std::strlen(xml)));
    CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    return static_cast<CFDictionaryRef>(list);
}

// The window title shows which entry the lookup chose. A failed lookup gives "(none)", so hits and
// misses can be compared in the same way.
std::string EntryTitle(CFDictionaryRef table, ProtocolKind p, ActionKind a) {
    CFDictionaryRef group = nullptr, entry = nullptr;
    if (!FindBookmarkInputLayout(table, p, a, group, entry))
        return "(none)";
    return PascalStringFromCFString(LayoutString(entry, kBookmarkInputWindowTitleKey)).Str();
}

// FTP with LI is in both the "FL" and the "F again" group, and the earlier one wins. FTP with UP
// matches the codes of "FL" but none of its actions, so the walk goes on and finds "second". The
// empty group and the bare string at the top must not stop the walk.
TEST_F(Components, LookupTakesTheFirstMatchInTableOrderAndStopsAtABrokenGroup) {
    CFDictionaryRef table = TableFromXML(R"(<plist version="1.0"><dict><key>Protocols</key><array>
      <dict><key>Title</key><string>Empty</string><key>Codes</key><array/><key>Actions</key><array/></dict>
      <string>-</string>
      <dict><key>Title</key><string>FL</string><key>Codes</key><array><string>f</string><string>l</string></array>
        <key>Actions</key><array><dict><key>Codes</key><array><string>LI</string><string>DN</string></array>
        <key>Components</key><array/><key>WindowTitle</key><string>first</string></dict></array></dict>
      <dict><key>Title</key><string>F again</string><key>Codes</key><array><string>f</string><string>s</string></array>
        <key>Actions</key><array><dict><key>Codes</key><array><string>LI</string><string>UP</string></array>
        <key>Components</key><array/><key>WindowTitle</key><string>second</string></dict></array></dict>
      <dict><key>Title</key><string>Broken</string><key>Codes</key><array><string>c</string></array></dict>
      <dict><key>Title</key><string>Late</string><key>Codes</key><array><string>w</string></array>
        <key>Actions</key><array><dict><key>Codes</key><array><string>LI</string></array>
        <key>Components</key><array/><key>WindowTitle</key><string>late</string></dict></array></dict>
    </array></dict></plist>)");
    ASSERT_NE(table, nullptr);
    struct Case {
        ProtocolKind p;
        ActionKind a;
        const char* title;
    } cases[] = {
        {kProtocolFTP, kActionLI, "first"},
        {kProtocolFTP, kActionDN, "first"},
        {kProtocolVFTP, kActionLI, "first"},
        {kProtocolVFTP, kActionDN, "first"},
        {kProtocolFTP, kActionUP, "second"},
        {kProtocolSFTP, kActionUP, "second"},
        // A group without "Actions" ends the walk before the group after it.
        {kProtocolWebDAV, kActionLI, "(none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EntryTitle(table, c.p, c.a), c.title) << c.p << " " << c.a;
    CFRelease(table);
}

// The first loop counts through the protocol values from kProtocolFTP to kProtocolFile, so a
// protocol added within that range needs a listing entry in the table too.
TEST_F(Components, ShippedTableServesEveryKindOfNewItemAndNamesOnlyComponents) {
    CFDictionaryRef table = edtest::LayoutTable();
    ASSERT_NE(table, nullptr);
    // A listing for every protocol the default-protocol preference can name,
    // and the kinds the File menu makes.
    for (ProtocolKind p = kProtocolFTP; p <= kProtocolFile; ++p)
        EXPECT_NE(EntryTitle(table, p, kActionLI), "(none)") << p;
    struct Case {
        ProtocolKind p;
        ActionKind a;
        const char* title;
    } cases[] = {
        {kProtocolSFTP, kActionDN, "New Download"},        {kProtocolFTP, kActionUP, "New Upload"},
        {kProtocolSFTP, kActionMB, "New Mirror"},          {kProtocolFTP, kActionNB, "New Net Disk"},
        {kProtocolS3, kActionNA, "New Auto Upload"},       {kProtocolHTTP, kActionDW, "New Web Download"},
        {kProtocolVFTP, kActionTM, "New Remote Terminal"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EntryTitle(table, c.p, c.a), c.title) << c.p << " " << c.a;
    // No entry names the two components the editor adds itself, nor a
    // class that is no component.
    CFArrayRef groups = LayoutArray(table, kBookmarkInputProtocolsKey);
    for (CFIndex g = 0; g < CFArrayGetCount(groups); ++g) {
        auto group = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(groups, g));
        // The array can hold plain strings between the groups, as the table in the lookup test
        // does. The cast above checks nothing, so the type is tested before the value is used as a
        // dictionary.
        if (CFGetTypeID(group) != CFDictionaryGetTypeID())
            continue;
        CFArrayRef actions = LayoutArray(group, kBookmarkInputActionsKey);
        for (CFIndex e = 0; e < CFArrayGetCount(actions); ++e) {
            CFArrayRef names = LayoutArray(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(actions, e)),
                                           kBookmarkInputComponentsKey);
            // An entry may list no components, but it must have the array. The check is fatal
            // because the loop below counts that array.
            ASSERT_NE(names, nullptr);
            for (CFIndex n = 0; n < CFArrayGetCount(names); ++n) {
                std::string name =
                    PascalStringFromCFString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, n)))
                        .Str();
                // Searching backwards from position 0 can match only at the very start, so this is
                // a test for the prefix.
                EXPECT_EQ(name.rfind("com.tamvoro.varnlode.", 0), 0u) << name;
                // These are matched anywhere in the name, so ".infoview" also catches the class id
                // of the text view inside the info pane.
                for (const char* forbidden : {".protocol", ".buttons", ".componentbaseview", ".infoview"})
                    EXPECT_EQ(name.find(forbidden), std::string::npos) << name;
            }
        }
    }
}

// ---- The protocol pop-up ----

std::vector<std::string> PopupItems(HIViewRef popup) {
    std::vector<std::string> items;
    MenuRef menu = GetControlPopupMenuHandle(popup);
    // Menu items are numbered from 1, so item i ends up at index i - 1 of the vector.
    for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
        MenuItemAttributes attributes = 0;
        GetMenuItemAttributes(menu, i, &attributes);
        CFStringRef text = nullptr;
        CopyMenuItemTextAsCFString(menu, i, &text);
        // A separator is recognised by its attribute and not by its text, and is listed as "-".
        items.push_back((attributes & kMenuItemAttrSeparator) ? "-" : PascalStringFromCFString(text).Str());
        SafeCFRelease(text);
    }
    return items;
}

TEST_F(Components, ProtocolPopupListsTheGroupsOfTheActionWithoutStraySeparators) {
    // Terminals only on ssh, web downloads only on the web group: the
    // separators around the groups left out do not double up.
    Form terminal(kProtocolVFTP, kActionTM, {kProtocolComponentClassID});
    HIViewRef popup = terminal.Control(kProtocolPopupID);
    EXPECT_EQ(PopupItems(popup), std::vector<std::string>{"SSH"});
    // The value of a pop-up is the number of the chosen item, counted from 1.
    EXPECT_EQ(GetControl32BitValue(popup), 1);

    Form web(kProtocolHTTPS, kActionDW, {kProtocolComponentClassID});
    EXPECT_EQ(PopupItems(web.Control(kProtocolPopupID)), std::vector<std::string>{"Web"});

    Form listing(kProtocolSFTP, kActionLI, {kProtocolComponentClassID});
    std::vector<std::string> items = PopupItems(listing.Control(kProtocolPopupID));
    // With a group at either end there is no separator at the edges, and the loop then looks for
    // two in a row.
    EXPECT_EQ(items.front(), "FTP");
    EXPECT_EQ(items.back(), "This Computer");
    for (size_t i = 1; i < items.size(); ++i)
        EXPECT_FALSE(items[i] == "-" && items[i - 1] == "-") << i;
    EXPECT_EQ(items[size_t(GetControl32BitValue(listing.Control(kProtocolPopupID))) - 1], "SFTP");
}

TEST_F(Components, ChoosingAGroupRetargetsTheFormOnlyForAnotherProtocol) {
    Form web(kProtocolHTTPS, kActionDW, {kProtocolComponentClassID});
    // The web group stands for http and https: choosing it changes nothing.
    HICommandExtended command{};
    command.commandID = kProtocolCommand;
    // The pop-up has not been touched and still stands at "Web", the group that already covers the
    // form's https.
    GetComponentView(web.Component(0))->HandleCommand(command, 0, 0);
    // A change would only be posted at this point. Without settling the events the count would be
    // 0 even if the component had asked for a change.
    SettlePostedEvents();
    EXPECT_EQ(web.protocolChanges, 0);

    Form form(kProtocolFTP, kActionLI, {kProtocolComponentClassID});
    HIViewRef popup = form.Control(kProtocolPopupID);
    std::vector<std::string> items = PopupItems(popup);
    auto sftp = std::find(items.begin(), items.end(), "SFTP");
    ASSERT_NE(sftp, items.end());
    // The search gives an index from 0 and the pop-up counts from 1, hence the + 1. The command is
    // then handed over directly, in place of a user's choice from the menu.
    SetControl32BitValue(popup, SInt32(sftp - items.begin()) + 1);
    GetComponentView(form.Component(0))->HandleCommand(command, 0, 0);
    SettlePostedEvents();
    EXPECT_EQ(form.protocolChanges, 1);
    EXPECT_EQ(form.protocol, kProtocolSFTP);
    // Choosing another protocol keeps the action, so a listing stays a listing.
    EXPECT_EQ(form.action, kActionLI);
}

} // namespace

namespace {

// Every field of a connection form: Tab reaches each once, top to bottom and
// left to right, and each says its name to a screen reader.
TEST_F(Components, TabReachesEveryFieldOnceAndEachHasAName) {
    edtest::Form form(kProtocolSFTP, kActionLI,
                      {kProtocolComponentClassID, kServerComponentClassID, kAuthenticationComponentClassID,
                       kButtonsComponentClassID});
    // The rows are in the expected Tab order, which the comparison below relies on. It is not the
    // order of the ids: the buttons at the end run 3, 2, 1.
    struct Field {
        OSType signature;
        SInt32 id;
        const char* name;
    } fields[] = {
        {'BICV', kProtocolPopupID, "Protocol"},
        {'BICV', kServerHostFieldID, "Server"},
        {'BICV', kServerPortFieldID, "Port"},
        {'BICV', kUserFieldID, "User name"},
        {'BICV', kPasswordFieldID, "Password"},
        {'Bkip', 3, "Schedule"},
        {'Bkip', 2, "Cancel"},
        {'Bkip', 1, "Connect"},
    };
    std::vector<QWidget*> expected;
    for (const Field& f : fields) {
        HIViewRef control = nullptr;
        HIViewFindByID(form.container, HIViewID{f.signature, f.id}, &control);
        ASSERT_NE(control, nullptr) << f.name;
        expected.push_back(ControlWidgetOf(control));
        std::string name = edtest::AccessibleLabel(control);
        // Only the beginning has to match, so a label may carry more text after the name.
        EXPECT_EQ(name.rfind(f.name, 0), 0u) << f.name << ": " << name;
    }
    std::vector<QWidget*> reached;
    QWidget* top = WindowWidgetOf(form.window);
    // The focus chain is a ring, so the walk ends when it is back at the window. Widgets that are
    // not in the table are passed over, and comparing the vectors then checks both that each field
    // is present and that the order is right.
    for (QWidget* w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain())
        if (std::find(expected.begin(), expected.end(), w) != expected.end())
            reached.push_back(w);
    EXPECT_EQ(reached, expected);

    SaveWidgetPictures(WindowWidgetOf(form.window), "bookmark-editor-sftp-form");
    // The desktop's dark theme: the card follows the application's palette.
    UseTestDarkPalette();
    SaveWidgetPicture(WindowWidgetOf(form.window), "bookmark-editor-sftp-form-dark");
    // Puts the test appearance back so that the dark palette does not outlast this test.
    UseTestAppearance();
}

} // namespace
