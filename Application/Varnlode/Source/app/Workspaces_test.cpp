// Workspaces offscreen: two main windows with three tabs saved and brought
// back (through the preferences too), malformed records, and the review of
// unsaved changes before the windows are replaced.
#include "app/Workspaces.h"

#include "CoreFoundation/CFNumber.h"
#include "browser/BrowserTestSupport.h"
#include "browser/OpeningWindows.h"
#include "core/MyStrings.h"

#include "HIToolbox/HIToolboxTesting.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bwtest::NewTestPane;
using bwtest::TestPane;

std::string Text(CFTypeRef s) {
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID())
        return "(nil)";
    SafeStr<2502> text;
    CFStringToPascalString(static_cast<CFStringRef>(s), text);
    return text.Str();
}

CFDictionaryRef PlaceState(const std::string& place) {
    CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFStringRef value = CFStringCreateWithCString(nullptr, place.c_str(), kCFStringEncodingUTF8);
    CFDictionarySetValue(state, CFSTR("Place"), value);
    CFRelease(value);
    return state;
}

std::string PlaceOf(VarnlodeView* pane) {
    CFDictionaryRef state = pane != nullptr ? pane->CopyUserState() : nullptr;
    std::string place = state != nullptr ? Text(CFDictionaryGetValue(state, CFSTR("Place"))) : "(none)";
    SafeCFRelease(state);
    return place;
}

// A main window that says it holds unsaved changes and records its save
// question, answered at once.
class ModifiedWindow : public VarnlodeWindow {
public:
    Boolean IsModified() override { return modified; }
    void AskToSave(Boolean, AskToSaveDoneProc done, void* data) override {
        asked()++;
        modified = false;
        done(answer(), data);
    }
    static int& asked() {
        static int n = 0;
        return n;
    }
    static Boolean& answer() {
        static Boolean a = true;
        return a;
    }
    Boolean modified = true;
};

// The windows from the front as lines: "tab places, selected one marked *".
std::vector<std::string> Windows() {
    std::vector<std::string> lines;
    MyWindow* w = nullptr;
    for (Boolean more = GetFrontMyWindow(w); more && w != nullptr; more = GetNextMyWindow(w, w)) {
        auto* main = dynamic_cast<VarnlodeWindow*>(w);
        if (main == nullptr || !w->IsVisible())
            continue;
        std::string line;
        for (SInt32 i = 1; i <= main->CountTabs(); ++i)
            line += (i > 1 ? " " : "") + PlaceOf(main->GetPane(i)) + (i == main->GetSelectedTab() ? "*" : "");
        lines.push_back(line);
    }
    return lines;
}

class WorkspacesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bwtest::StartMainWindows(RegisterWorkspacesStartup)); }
    void SetUp() override {
        ModifiedWindow::asked() = 0;
        ModifiedWindow::answer() = true;
        SetWorkspaceReviewQuestion(nullptr);
    }
    void TearDown() override { bwtest::CloseAllMainWindows(); }

    // A shown window of test panes with those places, the last selected.
    static VarnlodeWindow* Window(const std::vector<std::string>& places, VarnlodeWindow* window = nullptr) {
        if (window == nullptr)
            window = new VarnlodeWindow;
        if (window->Create() != noErr)
            return nullptr;
        for (const std::string& place : places) {
            TestPane* pane = NewTestPane(("ftp://example.org/" + place + "/").c_str(), place.c_str());
            CFDictionaryRef state = PlaceState(place);
            pane->RestoreUserState(state);
            CFRelease(state);
            window->AddPane(pane, true);
            ReleaseMyHIView(pane);
        }
        window->Show();
        SelectWindow(window->GetWindowRef());
        SettlePostedEvents();
        return window;
    }
    // A record of the windows given as entries.
    static CFDictionaryRef Record(const std::vector<CFTypeRef>& entries) {
        CFArrayRef windows = CFArrayCreate(nullptr, const_cast<const void**>(entries.data()),
                                           CFIndex(entries.size()), &kCFTypeArrayCallBacks);
        const void* keys[] = {CFSTR("Windows")};
        const void* values[] = {windows};
        CFDictionaryRef record = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
        CFRelease(windows);
        return record;
    }
};

// Two windows and three tabs: saved at quit, written to and read back from
// the preferences, and restored in the same order, tabs and selection.
TEST_F(WorkspacesTest, TwoWindowsAndThreeTabsComeBack) {
    ASSERT_NE(Window({"c"}), nullptr);
    VarnlodeWindow* front = Window({"a", "b"});
    ASSERT_NE(front, nullptr);
    TabViewSelectTab(front->GetTabView(), 1);
    SettlePostedEvents();
    const std::vector<std::string> before = {"a* b", "c*"};
    ASSERT_EQ(Windows(), before);

    CFMutableDictionaryRef named = CopyCurrentWorkspace(CFSTR("Work"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(Text(CFDictionaryGetValue(named, CFSTR("Name"))), "Work");
    EXPECT_EQ(Text(CFDictionaryGetValue(named, CFSTR("UUID"))).size(), 36u);
    auto windows = static_cast<CFArrayRef>(CFDictionaryGetValue(named, CFSTR("Windows")));
    ASSERT_EQ(CFArrayGetCount(windows), 2);
    auto first = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(windows, 0));
    EXPECT_EQ(Text(CFDictionaryGetValue(first, CFSTR("Identifier"))), "com.tamvoro.varnlode.varnlodewindow");
    EXPECT_NE(CFDictionaryGetValue(first, CFSTR("UserState")), nullptr);
    CFRelease(named);

    // Quit and start again: the session goes through the preferences.
    SaveWorkspace(String255("LastSession"));
    SaveWorkspaces();
    bwtest::CloseAllMainWindows();
    ASSERT_TRUE(Windows().empty());
    SInt32 code = 0;
    ASSERT_EQ(LoadWorkspaces(code), noErr);
    ASSERT_NE(GetLastSession(), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(GetLastSession(), CFSTR("Name")), nullptr);
    RestoreLastSession();
    SettlePostedEvents();
    EXPECT_EQ(Windows(), before);

    // Restoring again replaces the windows rather than adding to them.
    CFDictionaryRef again = CFDictionaryCreateCopy(nullptr, GetLastSession());
    Window({"x"});
    RestoreWorkspace(again);
    SettlePostedEvents();
    EXPECT_EQ(Windows(), before);
    CFRelease(again);
}

// Records with entries that cannot be used: the restore goes from the last
// entry to the first and ends at a malformed one; identifiers it does not
// know are skipped; a main window without state or with an unusable one
// still gets a tab.
TEST_F(WorkspacesTest, MalformedRecordsOpenWhatCameBeforeTheFault) {
    auto entry = [](CFStringRef identifier, CFTypeRef state) {
        CFMutableDictionaryRef e = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        if (identifier != nullptr)
            CFDictionarySetValue(e, CFSTR("Identifier"), identifier);
        if (state != nullptr)
            CFDictionarySetValue(e, CFSTR("UserState"), state);
        return static_cast<CFTypeRef>(e);
    };
    Window({"p", "q"});
    CFMutableDictionaryRef saved = CopyCurrentWorkspace(nullptr);
    CFTypeRef good = CFRetain(
        CFArrayGetValueAtIndex(static_cast<CFArrayRef>(CFDictionaryGetValue(saved, CFSTR("Windows"))), 0));
    CFRelease(saved);
    int three = 3;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberIntType, &three);
    CFTypeRef getInfo = entry(CFSTR("com.tamvoro.varnlode.getinfo"), nullptr);
    CFTypeRef noIdentifier = entry(nullptr, nullptr);
    CFTypeRef bareMain = entry(CFSTR("com.tamvoro.varnlode.varnlodewindow"), nullptr);
    CFTypeRef junkState = entry(CFSTR("com.tamvoro.varnlode.varnlodewindow"), CFSTR("junk"));

    struct Case {
        const char* what;
        std::vector<CFTypeRef> entries;
        size_t windows;
    } cases[] = {
        {"a number second: only the third opens", {good, number, good}, 1},
        {"an unknown identifier is skipped", {good, getInfo, good}, 2},
        {"an entry without identifier ends it", {good, good, noIdentifier}, 0},
        {"main windows without or with junk state", {bareMain, junkState}, 2},
    };
    for (const Case& c : cases) {
        Window({"old"});
        CFDictionaryRef record = Record(c.entries);
        RestoreWorkspaceNow(record);
        CFRelease(record);
        SettlePostedEvents();
        const std::vector<std::string> now = Windows();
        EXPECT_EQ(now.size(), c.windows) << c.what;
        for (const std::string& line : now)
            EXPECT_TRUE(line == "p q*" || line == "(nil)*") << c.what << ": " << line;
        bwtest::CloseAllMainWindows();
    }
    // Without a list of windows: only the windows go.
    Window({"old"});
    CFDictionaryRef empty = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    RestoreWorkspaceNow(empty);
    CFRelease(empty);
    EXPECT_TRUE(Windows().empty());
    for (CFTypeRef e : {good, static_cast<CFTypeRef>(number), getInfo, noIdentifier, bareMain, junkState})
        CFRelease(e);
}

// Unsaved changes: one modified window is asked directly; with three the
// review alert comes first and can review each, discard all or cancel.
TEST_F(WorkspacesTest, UnsavedChangesAreReviewedFirst) {
    Window({"saved"});
    CFMutableDictionaryRef target = CopyCurrentWorkspace(nullptr);
    bwtest::CloseAllMainWindows();

    static UInt32 reviewed = 0;
    static SInt16 answer = 0;
    SetWorkspaceReviewQuestion([](UInt32 modified) {
        reviewed = modified;
        return answer;
    });
    struct Case {
        const char* what;
        int modified;
        SInt16 alertAnswer;
        Boolean saveAnswer;
        UInt32 alertSaw;
        int asked;
        Boolean restored;
    } cases[] = {
        {"one window: asked directly", 1, 0, true, 0, 1, true},
        {"one window that cancels", 1, 0, false, 0, 1, false},
        {"three, reviewed", 3, 1, true, 3, 3, true},
        {"three, discarded", 3, 3, true, 3, 0, true},
        {"three, cancelled", 3, 2, true, 3, 0, false},
    };
    for (const Case& c : cases) {
        reviewed = 0;
        answer = c.alertAnswer;
        ModifiedWindow::asked() = 0;
        ModifiedWindow::answer() = c.saveAnswer;
        for (int i = 0; i < c.modified; ++i)
            Window({"m" + std::to_string(i)}, new ModifiedWindow);
        RestoreWorkspace(target);
        SettlePostedEvents();
        EXPECT_EQ(reviewed, c.alertSaw) << c.what;
        EXPECT_EQ(ModifiedWindow::asked(), c.asked) << c.what;
        EXPECT_EQ(Windows() == std::vector<std::string>{"saved*"}, c.restored) << c.what;
        bwtest::CloseAllMainWindows();
    }
    CFRelease(target);
}

// A window waiting for an answer in a sheet keeps the restore from
// closing it; once answered, the restore goes ahead.
TEST_F(WorkspacesTest, AWindowShowingASheetStopsTheRestore) {
    Window({"saved"});
    CFMutableDictionaryRef target = CopyCurrentWorkspace(nullptr);
    bwtest::CloseAllMainWindows();
    VarnlodeWindow* busy = Window({"busy"});
    ASSERT_NE(busy, nullptr);
    ASSERT_EQ(busy->RunAlertSheetNoParams(String255("Alerts"), String255("Clear History"), 'Wtst'), noErr);
    ASSERT_TRUE(busy->HasSheet());
    WindowRef sheet = FrontWindow();
    RestoreWorkspace(target);
    SettlePostedEvents();
    EXPECT_EQ(Windows(), std::vector<std::string>{"busy*"});
    QTest::keyClick(WindowWidgetOf(sheet), Qt::Key_Escape);
    SettlePostedEvents();
    ASSERT_FALSE(busy->HasSheet());
    RestoreWorkspace(target);
    SettlePostedEvents();
    EXPECT_EQ(Windows(), std::vector<std::string>{"saved*"});
    CFRelease(target);
}

} // namespace
