/*
 * Checks a browser delegate's defaults, its notice handlers, its key preferences and its menu and
 * toolbar commands against live Carbon objects. The first tests drive a bare delegate with no
 * browser, so the answers come from the base class alone. The command tests build a window, a
 * browser filled from a sample file listing and a menu, then send commands to the delegate and
 * read the results back from the menu, clipboard, scrap or selection. State that outlives a
 * delegate (the notice log, two preference keys and the Quick Look hook) is reset around each
 * test. Delegates are heap-allocated and end through Destroy, not delete.
 */
#include "listingviews/MyDataBrowserDelegate.h"

#include "CarbonCore/AlertSound.h"
#include "CoreFoundation/CFNumber.h"
#include "HIToolbox/Menus.h"
#include "HIToolbox/Scrap.h"
#include "listingviews/ListingViewsTestSupport.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyScrapHelpers.h"
#include "toolkit/MySegmentedView.h"

#include <gtest/gtest.h>

namespace {

using lvtest::FileListDelegate;
using Log = std::vector<std::string>;

// The base class with nothing overridden, and one that logs the Handle
// notices.
class Plain : public MyDataBrowserDelegate {
public:
    Plain() { Init(); }
};

// Kept outside the delegate because it is read after Destroy, when the Listener that wrote to it
// may no longer exist.
Log gHeard;
class Listener : public MyDataBrowserDelegate {
public:
    Listener() { Init(); }
    // The object is still a Listener while this body runs, so a forwarded notice would land in the
    // override below and log "selected 9". Its absence from the expected log shows that the base
    // class stops forwarding before destruction, not merely that the override has gone.
    ~Listener() override { ItemSelected(9); } // a notice arriving while the delegate goes
    void HandleItemSelected(DataBrowserItemID item) override {
        gHeard.push_back("selected " + std::to_string(item));
    }
    void HandleItemDeselected(DataBrowserItemID item) override {
        gHeard.push_back("deselected " + std::to_string(item));
    }
    void HandleSelectionChanged() override { gHeard.push_back("changed"); }
    void ItemDroppedOnTrash(DataBrowserItemID item) override {
        gHeard.push_back("trash " + std::to_string(item));
    }
};

class DelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lvtest::StartListingViews());
        gHeard.clear();
        // Setting a null value removes the key, so each test starts from the built-in defaults
        // whatever an earlier run left in the application's preferences.
        for (CFStringRef key : {kReturnKeyOpensKey, kEnterKeyOpensKey})
            CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
        QuickLookPanelVisibleHook = nullptr;
    }
    void TearDown() override {
        for (CFStringRef key : {kReturnKeyOpensKey, kEnterKeyOpensKey})
            CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
        // The hook is a global, so one installed by a test would otherwise keep answering for the
        // tests that follow.
        QuickLookPanelVisibleHook = nullptr;
    }
};

TEST_F(DelegateTest, ABaseDelegateShowsAnEmptyListWhereNothingCanBeDoneButListIt) {
    auto* d = new Plain;
    EXPECT_EQ(d->GetBrowser(), nullptr);
    // Item 0 is the root container, which has to be a container even in an empty list; an ordinary
    // id such as 1 is not one by default.
    EXPECT_TRUE(d->IsContainer(0));
    EXPECT_FALSE(d->IsContainer(1));
    EXPECT_TRUE(d->IsOpenable(1) && d->IsClosable(1) && d->IsActive(1) && d->IsSelectable(1));
    EXPECT_FALSE(d->IsEditable(1) || d->AddDragItem(nullptr, 1) || d->CanCopyItem(1) || d->CanCopy() ||
                 d->MatchesFindText(1, String255("a")) || d->AcceptDrag(nullptr, 0) ||
                 d->ReceiveDrag(nullptr, 0) || d->RenameItem(1, 1024, String255("b")) ||
                 d->CompareItems(1, 2, 1024) || d->CanQuickLook() || d->CanDeleteKey() ||
                 d->IsTabNavigationEnabled() || d->ReservedQuery());
    EXPECT_TRUE(d->IncludeColumn(1030));
    // The refusals differ in kind: drag data answers with a drag error, the preview image with a
    // parameter error, and the Copy methods with null, which leaves nothing to release.
    EXPECT_EQ(d->SendDragData(nullptr, 'TEXT', 1), badDragItemErr);
    CGImageRef image = nullptr;
    HIPoint offset{};
    EXPECT_EQ(d->CopyPreviewDragImage(1, image, CGRect{}, HIPoint{}, offset), paramErr);
    EXPECT_EQ(d->CopyName(), nullptr);
    EXPECT_EQ(d->CopyUserState(), nullptr);
    EXPECT_EQ(d->CopyCoverFlowBookmark(1), nullptr);
    EXPECT_EQ(d->GetParent(5), 0u);
    EXPECT_TRUE(d->CanFind());
    EXPECT_EQ(d->GetMyWindow(), nullptr);
    for (OSType style : {kIconViewStyle, kColumnViewStyle, kCoverFlowViewStyle})
        EXPECT_FALSE(d->SupportsViewStyle(style));
    EXPECT_TRUE(d->SupportsViewStyle(kListViewStyle));
    // Only the list: none of the four style commands.
    EXPECT_FALSE(d->CanShowAsList() || d->CanShowAsIcons() || d->CanShowAsColumns() ||
                 d->CanShowAsCoverFlow());
    CFMutableArrayRef types = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // The delegate appends to the caller's array and the caller keeps ownership. The order is
    // checked too: the UTF-8 type comes first, then the older pasteboard name.
    d->AddItemTypes(types);
    ASSERT_EQ(CFArrayGetCount(types), 2);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(types, 0), CFSTR("public.utf8-plain-text")));
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(types, 1), CFSTR("NSStringPboardType")));
    CFRelease(types);
    d->Destroy();
}

TEST_F(DelegateTest, SelectionNoticesReachTheHandlersUntilDestroyBegins) {
    auto* d = new Listener;
    d->ItemSelected(1);
    d->ItemDeselected(2);
    d->SelectionChanged();
    DataBrowserItemID dropped[3] = {};
    // Positions in the item array count from 1, so 7, 3 and 5 fill dropped[0] to dropped[2]. The
    // ids are deliberately unsorted: the log must show them in array order, not id order.
    SetItemIDAt(7, dropped, 1);
    SetItemIDAt(3, dropped, 2);
    SetItemIDAt(5, dropped, 3);
    // A count of zero must produce no notice even though the array holds items; only the call with
    // 3 adds the three "trash" entries.
    d->DroppedOnTrash(0, dropped);
    d->DroppedOnTrash(3, dropped);
    d->Destroy();
    EXPECT_EQ(gHeard, (Log{"selected 1", "deselected 2", "changed", "trash 7", "trash 3", "trash 5"}));
}

// Read at each press as the Preferences window reads them: Return opens
// unless the user chose otherwise, Enter does not unless the user chose so.
TEST_F(DelegateTest, ReturnAndEnterOpenAsTheirPreferencesSayAtEachPress) {
    ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    auto* d = new Plain;
    SInt32 one = 1, zero = 0;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
    CFNumberRef none = CFNumberCreate(nullptr, kCFNumberSInt32Type, &zero);
    // Each value is written to both keys, so a row shows how one stored value reads under two
    // defaults. "maybe" cannot be read as a Boolean and gives the same pair as an unset key, true
    // for Return and false for Enter, while the number 0 is a real answer and turns both off.
    struct Case {
        const char* name;
        CFPropertyListRef value;
        Boolean returnOpens, enterOpens;
    } cases[] = {
        {"unset", nullptr, true, false},
        {"yes", CFSTR("yes"), true, true},
        {"not a Boolean", CFSTR("maybe"), true, false},
        {"true", kCFBooleanTrue, true, true},
        {"false", kCFBooleanFalse, false, false},
        {"a number", number, true, true},
        {"zero", none, false, false},
    };
    for (const Case& c : cases) {
        // The same delegate serves every row, so an answer cached from an earlier row would fail
        // here: "true" makes Enter open, and the next row, "false", must close it again.
        CFPreferencesSetAppValue(kReturnKeyOpensKey, c.value, kCFPreferencesCurrentApplication);
        CFPreferencesSetAppValue(kEnterKeyOpensKey, c.value, kCFPreferencesCurrentApplication);
        EXPECT_EQ(d->ReturnKeyOpens(), c.returnOpens) << c.name;
        EXPECT_EQ(d->EnterKeyOpens(), c.enterOpens) << c.name;
    }
    CFRelease(number);
    CFRelease(none);
    d->Destroy();
    // Pairs with InitPreferences at the top of this test; the stored keys themselves are cleared
    // by TearDown.
    ReleasePrefDefaults();
}

class CommandTest : public DelegateTest {
protected:
    void SetUp() override {
        DelegateTest::SetUp();
        files = lvtest::ParseLsListing(lvtest::SampleListing());
        window = NewTestWindow(Rect{100, 100, 400, 600});
        delegate = new Copying(files);
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        // Only the children of the root are added.
        browser->AddItems(0, UInt32(top.size()), top.data());
        // Items are numbered from 1 in the order appended, so the four styles are items 1 to 4 and
        // "Q" is item 5. The tests pass these indexes literally, so reordering the titles breaks
        // them.
        CreateNewMenu(200, 0, &menu);
        for (CFStringRef text :
             {CFSTR("Icons"), CFSTR("List"), CFSTR("Columns"), CFSTR("Cover Flow"), CFSTR("Q")})
            AppendMenuItemTextWithCFString(menu, text, 0, 0, nullptr);
        // Filling the browser can already have called the delegate, so the log is emptied to leave
        // only what the test itself causes.
        delegate->log.clear();
    }
    // The window goes first because its browser refers to the delegate, and the delegate goes
    // before the files it reads from. Reversing either step would leave a live object pointing at
    // a destroyed one.
    void TearDown() override {
        CFRelease(menu);
        DisposeWindow(window);
        delegate->Destroy();
        files->Destroy();
        DelegateTest::TearDown();
    }
    // The attribute marks the menu part of the source union as the valid one; without it the menu
    // and item index would not be a meaningful source to update.
    HICommandExtended FromMenu(MenuCommand id, MenuItemIndex item) {
        HICommandExtended c{};
        c.attributes = kHICommandFromMenu;
        c.commandID = id;
        c.source.menu.menuRef = menu;
        c.source.menu.menuItemIndex = item;
        return c;
    }
    // "docs" is the odd one out: it cannot be copied and makes no descriptor, yet it still
    // supplies text and flavors. That lets the tests tell a per-selection check from a per-item
    // filter.
    struct Copying : FileListDelegate {
        using FileListDelegate::FileListDelegate;
        Boolean CanCopyItem(DataBrowserItemID item) override { return At(item)->name != "docs"; }
        void AppendItemText(DataBrowserItemID item, CFMutableStringRef text) override {
            // The separator goes before every item except the first, so the joined text has no
            // trailing return.
            if (CFStringGetLength(text) > 0)
                CFStringAppend(text, CFSTR("\r"));
            CFStringAppendCString(text, At(item)->name.c_str(), kCFStringEncodingUTF8);
        }
        void AddItemFlavors(DataBrowserItemID item, PasteboardRef) override { Log("flavors " + N(item)); }
        Boolean MakeItemAEDesc(DataBrowserItemID item, AEDesc& desc) override {
            const std::string& n = At(item)->name;
            return n != "docs" && AECreateDesc(typeUTF8Text, n.data(), Size(n.size()), &desc) == noErr;
        }
    };

    FileInfoCollection* files = nullptr;
    WindowRef window = nullptr;
    Copying* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
    MenuRef menu = nullptr;
};

TEST_F(CommandTest, ViewStyleCommandsAreEnabledByTheStylesTheDelegateSupportsAndAlwaysAnswered) {
    struct Case {
        MenuCommand command;
        MenuItemIndex item;
        bool enabled;
        bool checked;
    } cases[] = {
        {kShowAsIconsCommand, 1, true, false},
        {kShowAsListCommand, 2, true, true},
        {kShowAsColumnsCommand, 3, false, false},
        {kShowAsCoverFlowCommand, 4, false, false},
    };
    for (const Case& c : cases) {
        HICommandExtended command = FromMenu(c.command, c.item);
        // The status call answers true even for the disabled styles, while processing answers true
        // only for the enabled ones. The Icons row is processed before the List row is examined,
        // and List must still be the checked style.
        EXPECT_TRUE(delegate->UpdateCommandStatus(command)) << vltest::FourCharText(c.command);
        EXPECT_EQ(IsMenuItemEnabled(menu, c.item), c.enabled) << vltest::FourCharText(c.command);
        EXPECT_EQ(IsMenuItemChecked(menu, c.item), c.checked) << vltest::FourCharText(c.command);
        EXPECT_EQ(delegate->ProcessCommand(command, 0, 0), c.enabled) << vltest::FourCharText(c.command);
    }
    // A toolbar segment of the current style is selected; the others are
    // left alone.
    static bool segments = [] {
        // The static initialiser runs once per process, so repeating the test does not start the
        // segmented view class a second time.
        SInt32 component = 0;
        return SegmentedViewStartup(component) == noErr;
    }();
    ASSERT_TRUE(segments);
    HIViewRef switcher = nullptr;
    ASSERT_EQ(SegmentedViewCreate(switcher), noErr);
    SegmentedViewSetSegmentCount(switcher, 4);
    // Segment 1 carries the list command and segment 2 the columns command. The list is current,
    // so the first update sets the switcher to 1, and the second must not move it to 2.
    for (UInt32 segment : {1u, 2u}) {
        HICommandExtended command{};
        command.commandID = segment == 1 ? kShowAsListCommand : kShowAsColumnsCommand;
        command.attributes = kCommandFromSegment;
        SetSegmentSource(command, switcher, segment);
        EXPECT_TRUE(delegate->UpdateCommandStatus(command));
    }
    EXPECT_EQ(GetControl32BitValue(switcher), 1);
    CFRelease(switcher);
}

TEST_F(CommandTest, CopyPutsOneTextOfTheSelectedItemsThenTheirOwnFlavors) {
    HICommandExtended copy{};
    copy.commandID = kHICommandCopy;
    DataBrowserItemID docs = delegate->Named("docs");
    // With "docs" alone selected no item can be copied, so the command is declined and stays
    // available to another handler.
    browser->SelectOnly(docs);
    EXPECT_FALSE(delegate->UpdateCommandStatus(copy)) << "nothing copyable: the pane may take it";
    EXPECT_FALSE(delegate->ProcessCommand(copy, 0, 0));
    // README comes first here, but the clipboard text and the flavor log follow the browser's
    // order: docs, empty.txt, README. One copyable item is enough to enable the command, after
    // which "docs" is included as well.
    DataBrowserItemID three[] = {delegate->Named("README"), docs, delegate->Named("empty.txt")};
    browser->SetSelection(3, three);
    delegate->log.clear();
    EXPECT_TRUE(delegate->ProcessCommand(copy, 0, 0));
    PasteboardRef clipboard = nullptr;
    ASSERT_EQ(PasteboardCreate(kPasteboardClipboard, &clipboard), noErr);
    PasteboardItemID id = nullptr;
    ASSERT_EQ(PasteboardGetItemIdentifier(clipboard, 1, &id), noErr);
    // The text is stored under the first copied item's own id, which is "docs" in browser order.
    EXPECT_EQ(DataBrowserItemID(uintptr_t(id)), docs);
    CFDataRef text = nullptr;
    ASSERT_EQ(PasteboardCopyItemFlavorData(clipboard, id, CFSTR("public.utf8-plain-text"), &text), noErr);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(text)), size_t(CFDataGetLength(text))),
        "docs\rempty.txt\rREADME");
    CFRelease(text);
    CFRelease(clipboard);
    EXPECT_EQ(delegate->log, (Log{"flavors " + std::to_string(docs), "flavors " + std::to_string(three[2]),
                                  "flavors " + std::to_string(three[0])}));
}

TEST_F(CommandTest, QuickLooksMenuItemSaysWhatTheCommandWouldDoEvenWhenDisabled) {
    struct NoLook : Copying {
        using Copying::Copying;
        Boolean CanQuickLook() override { return false; }
    };
    // A second delegate shares the same browser, so two answers to CanQuickLook can be compared on
    // one menu item. It is destroyed within the test, while the browser still exists.
    auto* still = new NoLook(files);
    still->SetBrowser(browser);
    auto text = [&] {
        CFStringRef t = nullptr;
        CopyMenuItemTextAsCFString(menu, 5, &t);
        char buffer[64] = {};
        CFStringGetCString(t, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(t);
        return std::string(buffer);
    };
    HICommandExtended look = FromMenu(kQuickLookCommand, 5);
    EXPECT_TRUE(delegate->UpdateCommandStatus(look));
    EXPECT_EQ(text(), "Quick Look");
    QuickLookPanelVisibleHook = [] { return Boolean(true); };
    // The command is refused, yet the title must still change to match the visible panel.
    // Returning early on a disabled command would leave "Quick Look" in the menu.
    EXPECT_FALSE(still->UpdateCommandStatus(look));
    EXPECT_EQ(text(), "Close Quick Look");
    still->Destroy();
}

TEST_F(CommandTest, FindNextWithoutFindTextBeepsAndAsksNoItem) {
    ScrapRef scrap = nullptr;
    ASSERT_EQ(GetFindScrap(scrap), noErr);
    // The find text lives in a shared scrap, so whatever was there must be emptied before the case
    // without text can be seen.
    ClearScrap(&scrap);
    HICommandExtended next{};
    next.commandID = kFindNextCommand;
    EXPECT_FALSE(delegate->CanFindNext());
    EXPECT_FALSE(delegate->UpdateCommandStatus(next));
    // The count accumulates over the process, so it is compared with this starting value instead
    // of with 1.
    UInt32 beeps = AlertSoundPlayCount();
    delegate->FindNext();
    EXPECT_EQ(AlertSoundPlayCount(), beeps + 1);
    // Upper-case "PHOTO" finds lower-case names, so matching ignores case. The first hit is
    // photo9.jpg and the next photo10.jpg, an order that plain character comparison would reverse.
    PutScrapString(scrap, String255("PHOTO"));
    EXPECT_TRUE(delegate->CanFindNext());
    EXPECT_TRUE(delegate->CanFindPrevious());
    delegate->FindNext();
    ASSERT_TRUE(browser->HasSelection());
    DataBrowserItemID first = 0;
    browser->GetFirstSelected(first);
    EXPECT_EQ(delegate->At(first)->name, "photo9.jpg");
    delegate->FindNext();
    browser->GetFirstSelected(first);
    EXPECT_EQ(delegate->At(first)->name, "photo10.jpg");
    delegate->FindPrevious();
    browser->GetFirstSelected(first);
    EXPECT_EQ(delegate->At(first)->name, "photo9.jpg");
    // Still one beep in total: the three successful searches added none.
    EXPECT_EQ(AlertSoundPlayCount(), beeps + 1);
}

TEST_F(CommandTest, ScriptingListsHoldTheDescriptorsTheDelegateMakes) {
    // Disposes of the list it is given, so the same variable can be refilled by the next call
    // without leaking. Descriptors are numbered from 1.
    auto texts = [](AEDescList& list) {
        std::vector<std::string> out;
        long count = 0;
        AECountItems(&list, &count);
        for (long i = 1; i <= count; i++) {
            AEDesc item{};
            AEKeyword keyword = 0;
            AEGetNthDesc(&list, i, typeWildCard, &keyword, &item);
            std::string s(size_t(AEGetDescDataSize(&item)), '\0');
            AEGetDescData(&item, s.data(), Size(s.size()));
            out.push_back(s);
            AEDisposeDesc(&item);
        }
        AEDisposeDesc(&list);
        return out;
    };
    AEDescList list{};
    EXPECT_EQ(delegate->CopySelectionAEList(list), errAENoUserSelection);
    DataBrowserItemID two[] = {delegate->Named("README"), delegate->Named("docs")};
    browser->SetSelection(2, two);
    ASSERT_EQ(delegate->CopySelectionAEList(list), noErr);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"README"})) << "docs makes none";
    ASSERT_EQ(delegate->CopyItemsAEList(list), noErr);
    // "docs" makes no descriptor here either, so nine counts only the items that made one.
    EXPECT_EQ(texts(list).size(), 9u);
    browser->RemoveAll();
    // An empty browser is a valid, empty list when all items are asked for, but asking for the
    // selection remains an error, so the two calls are not interchangeable.
    ASSERT_EQ(delegate->CopyItemsAEList(list), noErr);
    EXPECT_TRUE(texts(list).empty());
    EXPECT_EQ(delegate->CopySelectionAEList(list), errAENoUserSelection);
}

} // namespace
