// Test scaffolding of the main window (tests and bench/main_window only): a
// private bundle holding the program's resources, the modules a main window
// needs started once (string tables, preferences, the callback registry, the
// menu bar of the nib "Varnlode", the window and pane classes), and a pane
// class whose panes say what the tests tell them: a bookmark, a title, a
// browser of items standing for bookmarks, a user state.
#pragma once

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "TestSupport/TestSupport.h"
#include "browser/OpeningWindows.h"
#include "browser/PaneServices.h"
#include "browser/PaneUtilities.h"
#include "browser/VarnlodeView.h"
#include "browser/VarnlodeViewDelegate.h"
#include "browser/VarnlodeWindow.h"
#include "core/MySuspendedEvents.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/BookmarkCollections.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/PublicURLMappings.h"
#include "toolkit/AutoCompleteCaches.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyMenus.h"
#include "toolkit/TabView.h"

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bwtest {

#define kTestPaneClassID CFSTR("com.tamvoro.varnlode.test.pane")

// Items of a test pane: each one's bookmark URL ("" for an item without a
// bookmark).
class TestDelegate : public VarnlodeViewDelegate {
public:
    std::vector<std::string> urls;

    Boolean HasItemBookmark(DataBrowserItemID item) override {
        return item >= 1 && item <= urls.size() && !urls[item - 1].empty();
    }
    Boolean CopyItemBookmark(DataBrowserItemID item, BookmarkRecord& bookmark) override {
        bookmark = HasItemBookmark(item) ? NewBookmarkRecordWithURL(String2502(urls[item - 1])) : nullptr;
        return bookmark != nullptr;
    }
    Boolean CanDeleteItem(DataBrowserItemID item) override { return HasItemBookmark(item); }
    void DeleteItem(DataBrowserItemID item) override { deleted.push_back(item); }
    void GetItemData(DataBrowserItemID item, DataBrowserPropertyID, DataBrowserItemDataRef data) override {
        MySetDataBrowserItemDataText(data, String255(item <= urls.size() ? urls[item - 1] : std::string()));
    }
    std::vector<DataBrowserItemID> deleted;
};

// A pane the tests steer: its bookmark (from the 'BOOK' parameter or set),
// title, state and a browser of TestDelegate items when asked for one.
class TestPane : public VarnlodeView {
public:
    static OSStatus Construct(MyHIViewBase*& object) {
        object = new TestPane;
        return noErr;
    }
    OSStatus Initialize(HIViewRef theView, EventRef event) override {
        OSStatus err = VarnlodeView::Initialize(theView, event);
        CFTypeRef given = nullptr;
        if (err == noErr && event != nullptr &&
            GetEventParameter(event, kPaneBookmarkParam, typeCFTypeRef, nullptr, sizeof given, nullptr,
                              &given) == noErr &&
            given != nullptr)
            bookmark = ::CopyBookmark(static_cast<CFDictionaryRef>(given));
        Live()++;
        return err;
    }
    void Destroy() override {
        Live()--;
        SafeCFRelease(bookmark);
        SafeCFRelease(title);
        SafeCFRelease(state);
        VarnlodeView::Destroy();
    }
    CFStringRef GetTitle() override {
        return title != nullptr ? CFStringCreateCopy(nullptr, title) : nullptr;
    }
    Boolean HasBookmark() override { return bookmark != nullptr; }
    BookmarkRecord CopyBookmark() override {
        return bookmark != nullptr ? ::CopyBookmark(bookmark) : nullptr;
    }
    CFStringRef CopyURLString() override {
        String2502 url;
        // The stored form is the code, a blank and the URL.
        if (bookmark != nullptr && BookmarkGetURL(bookmark, url)) {
            std::string text = url.Str();
            return CFStringCreateWithCString(nullptr, text.substr(text.find(' ') + 1).c_str(),
                                             kCFStringEncodingUTF8);
        }
        return VarnlodeView::CopyURLString();
    }
    CFDictionaryRef CopyUserState() override {
        return state != nullptr ? CFDictionaryCreateCopy(nullptr, state) : nullptr;
    }
    void RestoreUserState(CFDictionaryRef given) override {
        SafeCFRelease(state);
        state = given != nullptr ? CFDictionaryCreateCopy(nullptr, given) : nullptr;
    }

    // A plain URL is a listing's ("fLI ").
    void SetURL(const char* url) {
        SafeCFRelease(bookmark);
        std::string coded = url == nullptr || std::strchr(url, ' ') != nullptr ? std::string(url ? url : "")
                                                                               : std::string("fLI ") + url;
        bookmark = url != nullptr ? NewBookmarkRecordWithURL(String2502(coded)) : nullptr;
    }
    void SetTitle(const char* text) {
        SafeCFRelease(title);
        title = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    }
    // A browser of the items, embedded and linked both ways.
    TestDelegate* AddBrowser(const std::vector<std::string>& urls) {
        auto* made = new TestDelegate;
        made->Init();
        made->urls = urls;
        MyDataBrowser* browser = nullptr;
        if (CreateDataBrowser(made, String255("Test.browser"), browser) != noErr) {
            made->Destroy();
            return nullptr;
        }
        HIRect bounds{};
        GetBounds(bounds);
        HIViewSetFrame(browser->GetView(), &bounds);
        HIViewAddSubview(GetView(), browser->GetView());
        // The browser fills the pane whatever size the tab gives it.
        HILayoutInfo layout;
        ClearLayoutInfo(layout);
        layout.binding.top = {GetView(), kHILayoutBindMin, 0};
        layout.binding.left = {GetView(), kHILayoutBindMin, 0};
        layout.binding.bottom = {GetView(), kHILayoutBindMax, 0};
        layout.binding.right = {GetView(), kHILayoutBindMax, 0};
        HIViewSetLayoutInfo(browser->GetView(), &layout);
        HIViewSetVisible(browser->GetView(), true);
        made->SetBrowser(browser);
        made->SetView(this);
        SetDelegate(made);
        std::vector<DataBrowserItemID> items;
        for (size_t i = 1; i <= urls.size(); i++)
            items.push_back(DataBrowserItemID(i));
        browser->AddItems(0, UInt32(items.size()), items.data());
        return made;
    }
    MyDataBrowser* Browser() { return delegate != nullptr ? delegate->GetBrowser() : nullptr; }

    static int& Live() {
        static int live = 0;
        return live;
    }

    BookmarkRecord bookmark = nullptr;
    CFStringRef title = nullptr;
    CFDictionaryRef state = nullptr;
};

inline const char kTestBrowserDescription[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Columns</key><array><dict><key>TitleString</key><string>Name</string>
    <key>InitialWidth</key><integer>300</integer></dict></array>
</dict></plist>
)";

// The program's resources, each linked, beside the tests' own.
inline const std::string& TestBundle() {
    static const std::string folder = [] {
        namespace fs = std::filesystem;
        std::string made = vltest::MakeTempFolder("browser-bundle") + "/Resources";
        fs::create_directories(made);
        fs::path source = fs::path(std::getenv("VARNLODE_SOURCE_DIR")) / "Resources";
        for (const auto& entry : fs::directory_iterator(source))
            fs::create_symlink(entry.path(), fs::path(made) / entry.path().filename());
        vltest::WriteWholeFile(made + "/Test.browser", kTestBrowserDescription);
        setenv("VARNLODE_RESOURCES", made.c_str(), 1);
        return made;
    }();
    return folder;
}

inline OSStatus TestPaneStartup(SInt32& component) {
    component = -900;
    static HIObjectClassRef cls = nullptr;
    return RegisterHIViewSubclass(kTestPaneClassID, CFSTR("com.apple.hiview"), TestPane::Construct, cls);
}

// The modules a main window stands on, started once for the test program;
// `more` registers the test's own modules after them (on the first call).
inline bool StartMainWindows(void (*more)() = nullptr) {
    static const bool started = [more] {
        TestBundle();
        setenv("LANGUAGE", "en", 1);
        UseTestAppearance();
        if (InitStringTables() != noErr)
            return false;
        for (const char* name : {"RezStrings", "NonLocalizedStrings", "FileListType", "MyStrNums",
                                 "MessageStrings", "MyErrorStrings"})
            LoadStringTable(String255(name));
        if (InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey) != noErr)
            return false;
        ResetStartupRegistry();
        RegisterCallbackRegistry();
        RegisterCollectionsStartup();
        RegisterAutoCompleteCacheStartup();
        RegisterPublicURLMappingsStartup();
        RegisterDataBrowserStartup();
        RegisterListViewCreator();
        RegisterVarnlodeWindowStartup();
        RegisterStartupShutdown(TestPaneStartup, nullptr);
        if (more != nullptr)
            more();
        SetMenuBarFromNibFile(String255("Varnlode"), String255("MainMenu"));
        SInt32 code = 0;
        return RunStartupProcedures(code) == noErr;
    }();
    return started;
}

// A pane of the test class, the caller's reference; the bookmark when given.
inline TestPane* NewTestPane(const char* url = nullptr, const char* title = nullptr) {
    VarnlodeView* pane = nullptr;
    if (CreateVarnlodeView(kTestPaneClassID, nullptr, pane) != noErr)
        return nullptr;
    auto* test = static_cast<TestPane*>(pane);
    test->SetURL(url);
    if (title != nullptr)
        test->SetTitle(title);
    return test;
}

// A shown main window with one tab per pane given (the first selected).
inline VarnlodeWindow* NewWindowWith(const std::vector<TestPane*>& panes) {
    auto* window = new VarnlodeWindow;
    if (window->Create() != noErr)
        return nullptr;
    for (TestPane* pane : panes) {
        window->AddPane(pane, false);
        ReleaseMyHIView(pane);
    }
    window->Show();
    return window;
}

// A shown main window of its own holding the pane, selected; the window
// takes the caller's reference to the pane only while it lives. Nil when
// the window could not be made.
inline VarnlodeWindow* ShowInNewWindow(VarnlodeView* pane) {
    auto* window = new VarnlodeWindow;
    if (window->Create() != noErr)
        return nullptr; // the object is gone
    window->AddPane(pane, true);
    window->Show();
    SettlePostedEvents();
    return window;
}

// Sends a command's status question or the command itself to a target, as a
// menu item would (`fromMenu`: the source is the item of the root menu with
// that command). True when someone handled it.
inline Boolean SendCommand(EventTargetRef target, MenuCommand id, Boolean process, UInt32 modifiers = 0,
                           UInt32 context = 0, Boolean fromMenu = false) {
    HICommandExtended command{};
    command.commandID = id;
    if (fromMenu) {
        MenuRef menu = nullptr;
        MenuItemIndex index = 0;
        if (GetIndMenuItemWithCommandID(nullptr, id, 1, &menu, &index) == noErr) {
            command.attributes = kHICommandFromMenu;
            command.source.menu.menuRef = menu;
            command.source.menu.menuItemIndex = index;
        }
    }
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassCommand, process ? kEventCommandProcess : kEventCommandUpdateStatus,
                GetCurrentEventTime(), 0, &event);
    SetEventParamHICommand(event, kEventParamDirectObject, command);
    SetEventParamUInt32(event, kEventParamKeyModifiers, modifiers);
    SetEventParamUInt32(event, kEventParamMenuContext, context);
    OSStatus answer = SendEventToEventTarget(event, target);
    ReleaseEvent(event);
    return answer == noErr;
}

// The clipboard's plain text ("" without).
inline std::string ClipboardText() {
    PasteboardRef clipboard = nullptr;
    if (PasteboardCreate(kPasteboardClipboard, &clipboard) != noErr)
        return std::string();
    PasteboardSynchronize(clipboard);
    std::string text;
    ItemCount count = 0;
    PasteboardGetItemCount(clipboard, &count);
    for (CFIndex i = 1; i <= CFIndex(count) && text.empty(); i++) {
        PasteboardItemID item = nullptr;
        CFDataRef data = nullptr;
        if (PasteboardGetItemIdentifier(clipboard, i, &item) == noErr &&
            PasteboardCopyItemFlavorData(clipboard, item, CFSTR("public.utf8-plain-text"), &data) == noErr) {
            text.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
            CFRelease(data);
        }
    }
    CFRelease(clipboard);
    return text;
}

inline void SetClipboardText(const char* text) {
    if (PasteboardRef clipboard = CopyClearedClipboard()) {
        CFStringRef string = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
        PutPlainText(clipboard, PasteboardItemID(1), string);
        CFRelease(string);
        CFRelease(clipboard);
    }
}

// Every main window goes, and the deferred releases with them.
inline void CloseAllMainWindows() {
    for (;;) {
        MyWindow* w = nullptr;
        VarnlodeWindow* main = nullptr;
        for (Boolean more = GetFrontMyWindow(w); more; more = GetNextMyWindow(w, w))
            if ((main = dynamic_cast<VarnlodeWindow*>(w)) != nullptr)
                break;
        if (main == nullptr)
            break;
        main->Destroy();
    }
    SettlePostedEvents();
    FlushDeferredReleases();
}

} // namespace bwtest
