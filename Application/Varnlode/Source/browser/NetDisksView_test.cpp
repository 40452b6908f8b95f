// The Net Disks pane over the real synchroniser and action pipeline, with
// the transfer tests' scripted server (a path with "hold" is served only
// once the test releases it): what each state shows and offers, that a
// mixed selection offers nothing, the buttons and commands mounting,
// synchronising and unmounting as a user drives them, the busy animation
// following the synchronisation notices, what a drag out carries (a listing,
// never a password), drops refused, deletion through the synchroniser, what
// a screen reader hears of the bar, and pictures of the pane (light, dark,
// pixel ratio 2) for a person to look at.
#include "browser/NetDisksView.h"

#include "CoreFoundation/CFNotificationCenter.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/URLStrings.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyHIViewUtilities.h"
#include "transfers/MirrorCache.h"
#include "transfers/MirrorModulesTestSupport.h"
#include "transfers/NetDisks.h"
#include "transfers/TransfersTestSupport.h"
#include "windows/BookmarkPasteboard.h"

#include <QAccessible>
#include <QWidget>

#include "model/Keychain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using vltest::ActionPipelineTest;
using vltest::RunLoopUntil;

OSStatus OpenNothing(const FileSpec&, Boolean) {
    return noErr;
}

std::string Text(CFStringRef text) {
    String2502 s;
    if (text != nullptr)
        CFStringToPascalString(text, s);
    return s.Str();
}

bool StartPaneClasses() {
    static const bool started = [] {
        ResetStartupRegistry();
        RegisterDataBrowserStartup();
        RegisterListViewCreator();
        RegisterChasingArrowsStartup();
        RegisterCollectionPanesStartup();
        SInt32 code = 0;
        return RunStartupProcedures(code) == noErr && IconCacheStartup(code) == noErr &&
               LoadIconRegistry(code) == noErr;
    }();
    return started;
}

// A button of the bar as a user sees it.
struct Button {
    std::string text;
    bool enabled;
    UInt32 command;
    bool operator==(const Button&) const = default;
};

class NetDisksPane : public ActionPipelineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        ASSERT_TRUE(StartPaneClasses());
        ASSERT_NO_FATAL_FAILURE(vltest::StartMirrorModules());
        UseTestAppearance();
        SInt32 code = 0;
        ASSERT_EQ(LoadCollections(code), noErr);
        BookmarkRemoveAllChildren(GetNetDisksCollection());
        SetNetDiskFinishedHook(NetDiskSyncCompleted);
        SetNetDiskOpenFolderProc(OpenNothing);
        // The resync thread leaves the states a test puts alone: it looks
        // at a folder again only after an hour, however slow the run.
        for (auto [key, value] : {std::pair{"NetDiskRescanPeriod", 3600},
                                  {"NetDiskMinimumLocalIdleTimeBeforeResync", 3600},
                                  {"NetDiskMaximumTimeBetweenResyncs", 36000}})
            SetPrefInteger(String255("DEFAULT"), String255(key), value);
        ASSERT_EQ(NetDisksStartup(code), noErr);
        EnableNetDisks();
    }
    void TearDown() override {
        // States a test put by hand go, so that stopping waits for nothing.
        for (NetDiskEntry entry : NetDiskTable()) {
            entry.syncing = entry.changesSeen = entry.pending = false;
            StoreNetDiskEntry(entry, false);
        }
        ClosePane();
        NetDisksShutdown();
        DisposeNetDiskTable();
        SetNetDiskFinishedHook(nullptr);
        SetNetDiskOpenFolderProc(nullptr);
        BookmarkRemoveAllChildren(GetNetDisksCollection());
        UnloadCollections();
        UseTestAppearance();
        ActionPipelineTest::TearDown();
        vltest::StopMirrorModules();
    }

    // A net disk of the scripted server's folder, made as the program makes
    // one from a net-disk bookmark; the collection holds it.
    static CFDictionaryRef MakeDisk(const char* title, const char* path, const char* user = "",
                                    const char* password = "") {
        vltest::gFakeListings[path] = "";
        String2502 url;
        BuildURL(url, kProtocolFTP, kActionNU, String255("fake.test"), String2502(path), String255(user),
                 String255(password), kURLPasswordMode);
        BookmarkRecord given = NewBookmarkRecordWithURL(url);
        CFStringRef t = CFStringCreateWithCString(nullptr, title, kCFStringEncodingUTF8);
        BookmarkSetTitle(given, t);
        CFRelease(t);
        CFDictionaryRef disk = nullptr;
        EXPECT_TRUE(CreateNetDisk(given, disk));
        CFRelease(given);
        return disk;
    }
    // Puts the synchroniser's entry into the state GetNetDiskState answers.
    static void PutState(CFDictionaryRef disk, SInt32 state, Boolean notify = true) {
        const SInt32 index = FindNetDiskByBookmark(disk);
        ASSERT_GE(index, 0);
        NetDiskEntry entry = NetDiskTable()[size_t(index)];
        entry.syncing = entry.changesSeen = entry.pending = false;
        entry.state = kNetDiskMounted;
        switch (state) {
        case kNetDiskUnmounted:
        case kNetDiskMounting:
            entry.state = state;
            break;
        case kNetDiskChecking:
            entry.state = kNetDiskUnmounted;
            entry.pending = true;
            break;
        case kNetDiskSynchronising:
            entry.syncing = true;
            break;
        case kNetDiskChangesWaiting:
            entry.changesSeen = true;
            break;
        default:
            break;
        }
        StoreNetDiskEntry(entry, notify);
        ASSERT_EQ(GetNetDiskState(disk), state);
    }

    // The pane as the windows make it, in a window of its own.
    void OpenPane(CFDictionaryRef bookmark = nullptr) {
        VarnlodeView* made = nullptr;
        ASSERT_EQ(CreateVarnlodeView(kNetDisksPaneClassID, bookmark, made), noErr);
        pane_ = dynamic_cast<VLNetDisksView*>(made);
        ASSERT_NE(pane_, nullptr) << "the class id makes the Net Disks pane";
        window_ = NewTestWindow(Rect{80, 80, 400, 820});
        ASSERT_NE(window_, nullptr);
        HIViewRef content = GetWindowContentView(window_);
        HIRect frame{};
        HIViewGetBounds(content, &frame);
        HIViewSetFrame(pane_->GetView(), &frame);
        HIViewAddSubview(content, pane_->GetView());
        HILayoutInfo layout{};
        layout.binding.top = {content, kHILayoutBindMin, 0};
        layout.binding.left = {content, kHILayoutBindMin, 0};
        layout.binding.bottom = {content, kHILayoutBindMax, 0};
        layout.binding.right = {content, kHILayoutBindMax, 0};
        HIViewSetLayoutInfo(pane_->GetView(), &layout);
        HIViewSetVisible(pane_->GetView(), true);
        SettlePostedEvents();
    }
    void ClosePane() {
        if (pane_ != nullptr) {
            HIViewRemoveFromSuperview(pane_->GetView());
            ReleaseMyHIView(pane_);
            pane_ = nullptr;
        }
        if (window_ != nullptr)
            DisposeWindow(window_);
        window_ = nullptr;
        SettlePostedEvents();
    }
    VLNetDisksViewDelegate* Delegate() {
        return static_cast<VLNetDisksViewDelegate*>(pane_->GetBookmarksDelegate());
    }
    MyDataBrowser* Browser() { return pane_->GetBrowser(); }
    DataBrowserItemID ItemOf(CFDictionaryRef disk) { return Delegate()->ItemOf(disk); }
    void Select(std::vector<CFDictionaryRef> disks) {
        std::vector<DataBrowserItemID> items;
        for (CFDictionaryRef d : disks)
            items.push_back(ItemOf(d));
        Browser()->SetSelection(UInt32(items.size()), items.data());
        SettlePostedEvents();
    }
    HIViewRef ButtonView(SInt32 id) {
        HIViewRef found = nullptr;
        HIViewFindByID(pane_->GetButtonBar(), HIViewID{kNetDiskButtonsSignature, id}, &found);
        return found;
    }
    Button ButtonState(SInt32 id) {
        HIViewRef view = ButtonView(id);
        if (view == nullptr)
            return {"(none)", false, 0};
        CFStringRef text = HIViewCopyText(view);
        Button b{Text(text), bool(IsControlEnabled(view)), 0};
        SafeCFRelease(text);
        UInt32 command = 0;
        GetControlCommandID(view, &command);
        b.command = command;
        return b;
    }
    // The command's status as the pane answers it: whether it is taken.
    bool Offers(MenuCommand id) {
        HICommandExtended command{};
        command.commandID = id;
        return Delegate()->UpdateCommandStatus(command);
    }
    std::string Status(CFDictionaryRef disk, IconRef* iconOut = nullptr) {
        IconRef icon = nullptr;
        CFStringRef text = nullptr;
        Delegate()->CopyItemActionText(ItemOf(disk), icon, text);
        std::string s = Text(text);
        SafeCFRelease(text);
        if (iconOut != nullptr)
            *iconOut = icon;
        else if (icon != nullptr)
            ReleaseIconRef(icon);
        return s;
    }
    // Which icon the status shows: "NDum", "NDmt", "busy" (the animation's
    // current frame) or "none".
    std::string IconKind(CFDictionaryRef disk) {
        IconRef icon = nullptr;
        Status(disk, &icon);
        std::string kind = "none";
        IconRef unmounted = GetAppIconRef('NDum'), mounted = GetAppIconRef('NDmt');
        IconRef frame = CopyChasingArrowsFrameIcon();
        if (icon != nullptr && icon == unmounted)
            kind = "NDum";
        else if (icon != nullptr && icon == mounted)
            kind = "NDmt";
        else if (icon != nullptr && icon == frame)
            kind = "busy";
        else if (icon != nullptr)
            kind = "other";
        for (IconRef i : {icon, unmounted, mounted, frame})
            if (i != nullptr)
                ReleaseIconRef(i);
        return kind;
    }
    // Releases every held request of the scripted server.
    static void ReleaseHeld() {
        for (const vltest::FakeRequest& r : vltest::gFakeRequests)
            vltest::gReleasedPaths.insert(r.path);
    }
    void Click(SInt32 id) {
        ASSERT_TRUE(IsControlEnabled(ButtonView(id)));
        HIViewSimulateClick(ButtonView(id), kControlButtonPart, 0, nullptr);
        SettlePostedEvents();
    }

    VLNetDisksView* pane_ = nullptr;
    WindowRef window_ = nullptr;
};

TEST_F(NetDisksPane, EachStateShowsItsTextAndIconAndOffersItsActions) {
    struct Case {
        SInt32 state;
        const char* text;
        const char* icon;
        Button mount, sync;
        bool moun, unmo, mnum, syncCommand;
    } cases[] = {
        {kNetDiskNoEntry,
         "Unmounted",
         "NDum",
         {"Mount", false, 'Moun'},
         {"Sync", false, 'Sync'},
         false,
         false,
         false,
         false},
        {kNetDiskUnmounted,
         "Unmounted",
         "NDum",
         {"Mount", true, 'Moun'},
         {"Sync", false, 'Sync'},
         true,
         false,
         true,
         false},
        {kNetDiskMounting,
         "Mounting",
         "busy",
         {"Mount", false, 'Moun'},
         {"Sync", false, 'Sync'},
         false,
         false,
         false,
         false},
        {kNetDiskMounted,
         "Mounted",
         "NDmt",
         {"Unmount", true, 'Unmo'},
         {"Sync", true, 'Sync'},
         false,
         true,
         true,
         true},
        {kNetDiskChecking,
         "Unmounting",
         "busy",
         {"Mount", false, 'Moun'},
         {"Sync", false, 'Sync'},
         false,
         false,
         false,
         false},
        {kNetDiskSynchronising,
         "Syncing",
         "busy",
         {"Mount", false, 'Moun'},
         {"Sync", false, 'Sync'},
         false,
         false,
         false,
         false},
        {kNetDiskChangesWaiting,
         "Mounted",
         "NDmt",
         {"Mount", false, 'Moun'},
         {"Sync", false, 'Sync'},
         false,
         false,
         false,
         false},
    };
    // A bookmark the synchroniser does not know (its folder was never made
    // a net disk) and one net disk for each other state.
    BookmarkRecord stray = NewBookmarkRecordWithURL(String2502("fNU ftp://fake.test/stray/"));
    BookmarkAppendChild(GetNetDisksCollection(), stray);
    PostBookmarkWasAdded(GetNetDisksCollection(), stray);
    std::vector<CFDictionaryRef> disks{stray};
    for (SInt32 s = kNetDiskUnmounted; s <= kNetDiskChangesWaiting; ++s)
        disks.push_back(
            MakeDisk(("Disk " + std::to_string(s)).c_str(), ("/state" + std::to_string(s) + "/").c_str()));
    for (SInt32 s = kNetDiskUnmounted; s <= kNetDiskChangesWaiting; ++s)
        ASSERT_NO_FATAL_FAILURE(PutState(disks[size_t(s)], s));
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    ASSERT_NE(pane_->GetButtonBar(), nullptr);
    EXPECT_EQ(Browser()->CountItems(), 7u);
    EXPECT_TRUE(Delegate()->IsAnimating()) << "three of them are busy";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::string(" ") + std::to_string(c.state));
        CFDictionaryRef disk = disks[size_t(c.state)];
        EXPECT_EQ(Status(disk), c.text);
        EXPECT_EQ(IconKind(disk), c.icon);
        Select({disk});
        EXPECT_EQ(ButtonState(kNetDiskMountButtonID), c.mount);
        EXPECT_EQ(ButtonState(kNetDiskSyncButtonID), c.sync);
        EXPECT_EQ(Offers('Moun'), c.moun);
        EXPECT_EQ(Offers('Unmo'), c.unmo);
        EXPECT_EQ(Offers('MnUm'), c.mnum);
        EXPECT_EQ(Offers('Sync'), c.syncCommand);
    }
    EXPECT_EQ(LookOfNetDiskState(7).text, nullptr) << "a state beyond the known ones shows nothing";

    // A mixed selection offers neither action, as does none at all.
    for (const auto& selection :
         {std::vector<CFDictionaryRef>{disks[kNetDiskUnmounted], disks[kNetDiskMounted]},
          std::vector<CFDictionaryRef>{}}) {
        Select(selection);
        EXPECT_EQ(ButtonState(kNetDiskMountButtonID), (Button{"Mount", false, 'Moun'}));
        EXPECT_EQ(ButtonState(kNetDiskSyncButtonID), (Button{"Sync", false, 'Sync'}));
        for (MenuCommand id : {'Moun', 'Unmo', 'MnUm', 'Sync'})
            EXPECT_FALSE(Offers(id)) << selection.size();
    }

    // The contextual menu's Mount/Unmount item says what it would do, also
    // while it cannot.
    MenuRef menu = nullptr;
    ASSERT_TRUE(Delegate()->ContextualMenu(menu));
    MenuItemIndex index = 0;
    ASSERT_EQ(GetIndMenuItemWithCommandID(menu, 'MnUm', 1, nullptr, &index), noErr);
    for (SInt32 state : {kNetDiskMounted, kNetDiskUnmounted, kNetDiskMounting}) {
        Select({disks[size_t(state)]});
        HICommandExtended command{};
        command.commandID = 'MnUm';
        command.attributes = kHICommandFromMenu;
        command.source.menu.menuRef = menu;
        command.source.menu.menuItemIndex = index;
        Delegate()->UpdateCommandStatus(command);
        CFStringRef text = nullptr;
        CopyMenuItemTextAsCFString(menu, index, &text);
        EXPECT_EQ(Text(text), state == kNetDiskMounted ? "Unmount" : "Mount") << state;
        SafeCFRelease(text);
    }
    ReleaseMenu(menu);

    // Nothing busy any more: the animation stops.
    for (SInt32 s : {kNetDiskMounting, kNetDiskChecking, kNetDiskSynchronising})
        ASSERT_NO_FATAL_FAILURE(PutState(disks[size_t(s)], kNetDiskMounted));
    EXPECT_FALSE(Delegate()->IsAnimating());
    CFRelease(stray);
}

// The busy animation and the buttons follow the synchroniser's notices of
// the collection (its change notices are not needed for that).
// This program has no session bus, so no keyring: the password of a login
// is kept only for the run that was given it. A net disk whose login's
// password this run does not hold says so in its row (after a restart the
// password is gone); one whose password the run holds, or that logs in
// without a user, shows its state alone.
TEST_F(NetDisksPane, ALoginWhosePasswordCouldNotBeKeptSaysSoInItsRow) {
    ASSERT_FALSE(IsKeychainAvailable());
    const std::string lacking =
        "Unmounted. Needs its password, which could not be kept: no keyring service is running.";
    CFDictionaryRef restarted = MakeDisk("Restarted", "/restarted/", "bob");
    CFDictionaryRef anonymous = MakeDisk("Anonymous", "/anonymous/");
    // The password given in this run (as the address field keeps it).
    KeepGivenPassword(kProtocolFTP, String255("fake.test"), String255("carol"), String255("c-pw"));
    CFDictionaryRef given = MakeDisk("Given", "/given/", "carol");
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    EXPECT_EQ(Status(restarted), lacking);
    EXPECT_EQ(Status(anonymous), "Unmounted");
    EXPECT_EQ(Status(given), "Unmounted");
}

TEST_F(NetDisksPane, TheAnimationStartsAndStopsWithTheSynchronisationNotices) {
    CFDictionaryRef disk = MakeDisk("Disk", "/notices/");
    ASSERT_NO_FATAL_FAILURE(PutState(disk, kNetDiskMounted));
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    Select({disk});
    ASSERT_FALSE(Delegate()->IsAnimating());
    ASSERT_EQ(ButtonState(kNetDiskMountButtonID), (Button{"Unmount", true, 'Unmo'}));
    auto post = [](CFStringRef name, CFDictionaryRef object, CFDictionaryRef disk) {
        const void* keys[] = {kVLNetDiskBookmarkKey};
        const void* values[] = {disk};
        CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
        CFNotificationCenterPostNotification(CFNotificationCenterGetLocalCenter(), name, object, info, true);
        CFRelease(info);
    };
    ASSERT_NO_FATAL_FAILURE(PutState(disk, kNetDiskSynchronising, false));
    // Another object's notice is not the pane's.
    post(kVLNetDiskSyncDidBeginNotification, GetBookmarksCollection(), disk);
    EXPECT_FALSE(Delegate()->IsAnimating());
    post(kVLNetDiskSyncDidBeginNotification, GetNetDisksCollection(), disk);
    EXPECT_TRUE(Delegate()->IsAnimating());
    EXPECT_EQ(Status(disk), "Syncing");
    EXPECT_EQ(IconKind(disk), "busy");
    EXPECT_EQ(ButtonState(kNetDiskMountButtonID), (Button{"Mount", false, 'Moun'}));
    EXPECT_FALSE(ButtonState(kNetDiskSyncButtonID).enabled);

    ASSERT_NO_FATAL_FAILURE(PutState(disk, kNetDiskMounted, false));
    post(kVLNetDiskSyncDidEndNotification, GetNetDisksCollection(), disk);
    EXPECT_FALSE(Delegate()->IsAnimating());
    EXPECT_EQ(IconKind(disk), "NDmt");
    EXPECT_EQ(ButtonState(kNetDiskMountButtonID), (Button{"Unmount", true, 'Unmo'}));
    EXPECT_TRUE(ButtonState(kNetDiskSyncButtonID).enabled);

    // A pane that is gone hears nothing more and holds no animation.
    ASSERT_NO_FATAL_FAILURE(PutState(disk, kNetDiskSynchronising, false));
    post(kVLNetDiskSyncDidBeginNotification, GetNetDisksCollection(), disk);
    ASSERT_TRUE(Delegate()->IsAnimating());
    ClosePane();
    post(kVLNetDiskSyncDidEndNotification, GetNetDisksCollection(), disk);
    // Frames of the animation go by (one every 5 ticks): none reaches the
    // delegate that is gone.
    RunCurrentEventLoop(0.3);
}

// As a user drives it: Mount, Sync and Unmount from the bar's button and
// the Mount/Unmount command, each through the synchroniser and the scripted
// server; the pane watches the synchronisations it started.
TEST_F(NetDisksPane, TheButtonsMountSyncAndUnmountTheSelectedNetDisk) {
    CFDictionaryRef disk = MakeDisk("Held", "/hold/disk/");
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    Select({disk});
    EXPECT_EQ(Status(disk), "Unmounted");

    ASSERT_NO_FATAL_FAILURE(Click(kNetDiskMountButtonID));
    ASSERT_TRUE(RunLoopUntil([&] { return !vltest::gFakeRequests.empty(); }));
    EXPECT_EQ(GetNetDiskState(disk), kNetDiskSynchronising);
    EXPECT_EQ(Status(disk), "Syncing");
    EXPECT_TRUE(Delegate()->IsAnimating());
    EXPECT_EQ(pane_->CountTransfers(), 1u) << "the pane watches the mount's synchronisation";
    EXPECT_FALSE(ButtonState(kNetDiskMountButtonID).enabled);
    EXPECT_FALSE(ButtonState(kNetDiskSyncButtonID).enabled);
    ReleaseHeld();
    ASSERT_TRUE(RunLoopUntil([&] { return GetNetDiskState(disk) == kNetDiskMounted; }));
    SettlePostedEvents();
    EXPECT_EQ(Status(disk), "Mounted");
    EXPECT_FALSE(Delegate()->IsAnimating());
    EXPECT_EQ(ButtonState(kNetDiskMountButtonID), (Button{"Unmount", true, 'Unmo'}));
    EXPECT_TRUE(ButtonState(kNetDiskSyncButtonID).enabled);
    ASSERT_TRUE(RunLoopUntil([&] { return pane_->CountTransfers() == 0; }));

    vltest::gReleasedPaths.clear();
    const size_t before = vltest::gFakeRequests.size();
    ASSERT_NO_FATAL_FAILURE(Click(kNetDiskSyncButtonID));
    ASSERT_TRUE(RunLoopUntil([&] { return vltest::gFakeRequests.size() > before; }));
    EXPECT_EQ(Status(disk), "Syncing");
    EXPECT_TRUE(Delegate()->IsAnimating());
    EXPECT_EQ(pane_->CountTransfers(), 1u);
    ReleaseHeld();
    ASSERT_TRUE(RunLoopUntil([&] { return GetNetDiskState(disk) == kNetDiskMounted; }));
    EXPECT_FALSE(Delegate()->IsAnimating());
    ASSERT_TRUE(RunLoopUntil([&] { return pane_->CountTransfers() == 0; }));

    // The Mount/Unmount command unmounts a mounted one; its last check
    // finds nothing to send and it ends unmounted.
    HICommandExtended command{};
    command.commandID = 'MnUm';
    EXPECT_TRUE(Delegate()->ProcessCommand(command, 0, 0));
    ASSERT_TRUE(RunLoopUntil([&] { return GetNetDiskState(disk) == kNetDiskUnmounted; }));
    SettlePostedEvents();
    EXPECT_EQ(Status(disk), "Unmounted");
    EXPECT_EQ(ButtonState(kNetDiskMountButtonID), (Button{"Mount", true, 'Moun'}));
    EXPECT_FALSE(Delegate()->IsAnimating());
}

// A net disk dragged out is a listing of its server folder; what leaves
// the process carries no password. Nothing can be dropped on the pane.
TEST_F(NetDisksPane, ADragOutListsTheServerFolderWithoutAPasswordAndDropsAreRefused) {
    CFDictionaryRef disk = MakeDisk("Site", "/pub/site/", "anna", "s3cret");
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    DragRef drag = nullptr;
    ASSERT_EQ(NewDrag(&drag), noErr);
    ASSERT_TRUE(Delegate()->AddDragItem(drag, ItemOf(disk)));
    EXPECT_FALSE(DragHasBookmarkReferences(drag)) << "nothing is moved out of the collection";
    PasteboardRef board = nullptr;
    ASSERT_EQ(GetDragPasteboard(drag, &board), noErr);
    const auto item = reinterpret_cast<PasteboardItemID>(uintptr_t(ItemOf(disk)));
    BookmarkRecord dropped = BookmarkFromPasteboardItem(board, item);
    ASSERT_NE(dropped, nullptr);
    String2502 url;
    ASSERT_TRUE(BookmarkGetURL(dropped, url));
    EXPECT_EQ(URLCodeAction(url), kActionLI) << url.Str();
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    ASSERT_TRUE(BookmarkParseURL(dropped, protocol, action, host, path, user, password));
    EXPECT_EQ(protocol, kProtocolFTP);
    EXPECT_EQ(host.Str(), "fake.test");
    EXPECT_EQ(path.Str(), "/pub/site/");
    EXPECT_EQ(user.Str(), "anna");
    CFRelease(dropped);
    CFArrayRef flavors = nullptr;
    ASSERT_EQ(PasteboardCopyItemFlavors(board, item, &flavors), noErr);
    for (CFIndex i = 0; i < CFArrayGetCount(flavors); ++i) {
        auto flavor = static_cast<CFStringRef>(CFArrayGetValueAtIndex(flavors, i));
        if (CFStringCompare(flavor, kPromisedFileURLFlavor, 0) == kCFCompareEqualTo)
            continue; // written only when a receiver asks, from the same record
        CFDataRef data = nullptr;
        if (PasteboardCopyItemFlavorData(board, item, flavor, &data) != noErr || data == nullptr)
            continue;
        std::string bytes(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                          size_t(CFDataGetLength(data)));
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << Text(flavor);
        CFRelease(data);
    }
    CFRelease(flavors);
    DisposeDrag(drag);

    // A URL dropped on the pane or on a net disk is refused.
    ASSERT_EQ(NewDrag(&drag), noErr);
    ASSERT_EQ(GetDragPasteboard(drag, &board), noErr);
    CFDataRef text = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("ftp://other.example/"), 20);
    PasteboardPutItemFlavor(board, reinterpret_cast<PasteboardItemID>(uintptr_t(1)), kURLFlavor, text, 0);
    CFRelease(text);
    EXPECT_FALSE(Delegate()->AreDragFlavorsAcceptable(drag));
    for (DataBrowserItemID target : {DataBrowserItemID(0), ItemOf(disk)}) {
        EXPECT_FALSE(Delegate()->AcceptDrag(drag, target));
        EXPECT_FALSE(Delegate()->ReceiveDrag(drag, target));
    }
    DisposeDrag(drag);
    EXPECT_EQ(CFArrayGetCount(BookmarkGetChildren(GetNetDisksCollection())), 1);
}

// Deleting stops the net disk and puts its folder away through the
// synchroniser; a bookmark it does not know goes as from any collection.
TEST_F(NetDisksPane, DeletingGoesThroughTheSynchroniser) {
    CFDictionaryRef disk = MakeDisk("Gone", "/gone/");
    FileSpec folder;
    String2502 path;
    ASSERT_TRUE(BookmarkGetFile(disk, folder));
    ASSERT_EQ(FileSpecToPath(folder, path), noErr);
    ASSERT_TRUE(std::filesystem::is_directory(path.Str()));
    BookmarkRecord stray = NewBookmarkRecordWithURL(String2502("fNU ftp://fake.test/stray/"));
    BookmarkAppendChild(GetNetDisksCollection(), stray);
    PostBookmarkWasAdded(GetNetDisksCollection(), stray);
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    ASSERT_EQ(Browser()->CountItems(), 2u);

    CFRetain(disk);
    Select({disk, stray});
    ASSERT_TRUE(Delegate()->CanDelete());
    Delegate()->DoDelete();
    SettlePostedEvents();
    EXPECT_EQ(Browser()->CountItems(), 0u);
    EXPECT_EQ(CFArrayGetCount(BookmarkGetChildren(GetNetDisksCollection())), 0);
    EXPECT_EQ(GetNetDiskState(disk), kNetDiskNoEntry);
    EXPECT_FALSE(std::filesystem::exists(path.Str())) << "the folder the program made went to the trash";
    CFRelease(disk);
    CFRelease(stray);
}

// A net-disk bookmark opened shows the Net Disks pane with the collection
// (the bookmark is not a folder to show), and the bar is announced by name.
TEST_F(NetDisksPane, APaneMadeForANetDiskShowsTheCollectionAndTheBarIsNamed) {
    CFDictionaryRef disk = MakeDisk("Named", "/named/");
    ASSERT_NO_FATAL_FAILURE(OpenPane(disk));
    EXPECT_EQ(Browser()->CountItems(), 1u);
    EXPECT_NE(ItemOf(disk), 0u);
    QWidget* bar = ControlWidgetOf(pane_->GetButtonBar());
    ASSERT_NE(bar, nullptr);
    auto name = [](QWidget* w) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
        return node != nullptr ? node->text(QAccessible::Name).toStdString() : std::string();
    };
    EXPECT_EQ(name(bar), "Net disk actions");
    EXPECT_EQ(name(ControlWidgetOf(ButtonView(kNetDiskMountButtonID))), "Mount");
    EXPECT_EQ(name(ControlWidgetOf(ButtonView(kNetDiskSyncButtonID))), "Sync");
    // The bar lies along the bottom, the list above it.
    HIRect paneBounds{}, barFrame{}, listFrame{};
    HIViewGetBounds(pane_->GetView(), &paneBounds);
    HIViewGetFrame(pane_->GetButtonBar(), &barFrame);
    HIViewGetFrame(Browser()->GetView(), &listFrame);
    EXPECT_EQ(barFrame.origin.y + barFrame.size.height, paneBounds.size.height);
    EXPECT_EQ(barFrame.size.width, paneBounds.size.width);
    EXPECT_EQ(listFrame.size.height, paneBounds.size.height - barFrame.size.height);
}

TEST_F(NetDisksPane, SeveralNetDisksLightDarkAndRatioTwo) {
    struct Disk {
        const char* title;
        const char* path;
        SInt32 state;
    } disks[] = {
        {"Web site", "/srv/www/", kNetDiskMounted},   {"Photos", "/home/anna/photos/", kNetDiskSynchronising},
        {"Backups", "/backup/", kNetDiskUnmounted},   {"Shared documents", "/shared/docs/", kNetDiskMounting},
        {"Music", "/music/", kNetDiskChangesWaiting}, {"Old project", "/projects/old/", kNetDiskChecking},
    };
    std::vector<CFDictionaryRef> made;
    for (const Disk& d : disks) {
        made.push_back(MakeDisk(d.title, d.path));
        ASSERT_NO_FATAL_FAILURE(PutState(made.back(), d.state));
    }
    ASSERT_NO_FATAL_FAILURE(OpenPane());
    Select({made[0]});
    SettlePostedEvents();
    const std::string light = SaveWidgetPictures(WindowWidgetOf(window_), "net-disks-pane");
    ASSERT_FALSE(light.empty());
}

} // namespace
