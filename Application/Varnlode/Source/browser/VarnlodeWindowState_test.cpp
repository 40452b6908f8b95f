// The main window's saved state: what a window of three tabs writes, and
// which tabs and selection a window made for restoring gets from whole,
// partly unusable and unusable states.
#include "browser/VarnlodeWindow.h"

#include "browser/BrowserTestSupport.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPropertyList.h"
#include "browser/OpeningWindows.h"
#include "core/MyStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bwtest::NewTestPane;
using bwtest::NewWindowWith;
using bwtest::TestPane;

// Takes any CF type so that the result of a dictionary lookup can be passed in unchecked: a
// missing value and one that is no string both read as "(nil)", and the cast below is reached only
// by real strings.
std::string Text(CFTypeRef s) {
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID())
        return "(nil)";
    SafeStr<2502> text;
    CFStringToPascalString(static_cast<CFStringRef>(s), text);
    return text.Str();
}

// {"Place": place}
CFDictionaryRef UserState(const char* place) {
    // The caller owns the dictionary returned. Its value callbacks retain the string, so the local
    // reference is dropped once it is stored.
    CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFStringRef value = CFStringCreateWithCString(nullptr, place, kCFStringEncodingUTF8);
    CFDictionarySetValue(state, CFSTR("Place"), value);
    CFRelease(value);
    return state;
}

// The two fallbacks tell failures apart: "(none)" means no pane or a pane without user state,
// "(nil)" a user state that holds no string under "Place". The text is copied out before the state
// is released.
std::string PlaceOf(VarnlodeView* pane) {
    CFDictionaryRef state = pane != nullptr ? pane->CopyUserState() : nullptr;
    std::string place = state != nullptr ? Text(CFDictionaryGetValue(state, CFSTR("Place"))) : "(none)";
    SafeCFRelease(state);
    return place;
}

std::string ClassOf(VarnlodeView* pane) {
    CFStringRef id = pane->CopyClassID();
    std::string text = Text(id);
    SafeCFRelease(id);
    return text;
}

class WindowState : public ::testing::Test {
protected:
    // A failed assertion here skips the test's body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(bwtest::StartMainWindows()); }
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        // A pane still alive here was kept by a window or by a test that did not release it.
        // Windows from Restored must be destroyed by the test itself.
        EXPECT_EQ(TestPane::Live(), 0);
    }
    // A window made for restoring, filled from the state.
    VarnlodeWindow* Restored(CFTypeRef state) {
        // The state stays the caller's to release. A null result records no failure here, so
        // callers assert on it.
        VarnlodeWindow* window = NewVarnlodeWindowForState();
        if (window == nullptr)
            return nullptr;
        // RestoreState appends to the tabs it finds and adds the initial pane only at a count of
        // 0, so a tab present beforehand would upset both the counts and the fallback.
        EXPECT_EQ(window->CountTabs(), 0);
        window->RestoreState(state);
        SettlePostedEvents();
        return window;
    }
};

TEST_F(WindowState, ThreeTabsComeBackWithTheirStatesAndSelection) {
    std::vector<TestPane*> panes;
    for (const char* place : {"a", "b", "c"}) {
        panes.push_back(NewTestPane((std::string("ftp://example.com/") + place + "/").c_str(), place));
        if (std::string(place) != "c") { // c gives no user state
            CFDictionaryRef state = UserState(place);
            panes.back()->RestoreUserState(state);
            CFRelease(state);
        }
    }
    VarnlodeWindow* window = NewWindowWith(panes);
    ASSERT_NE(window, nullptr);
    // The second tab, because restoring falls back to the first: a selection that was lost on the
    // way would show as 1.
    TabViewSelectTab(window->GetTabView(), 2);
    CFMutableDictionaryRef state = window->CopyState();
    ASSERT_NE(state, nullptr);
    // The frame comes from MyWindow::CopyState; VarnlodeWindow adds only the list of panes and the
    // selected index to that dictionary.
    EXPECT_NE(CFDictionaryGetValue(state, CFSTR("WindowFrame")), nullptr);
    auto views = static_cast<CFArrayRef>(CFDictionaryGetValue(state, CFSTR("VarnlodeViews")));
    ASSERT_NE(views, nullptr);
    ASSERT_EQ(CFArrayGetCount(views), 3);
    for (CFIndex i = 0; i < 3; i++) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(views, i));
        EXPECT_EQ(Text(CFDictionaryGetValue(entry, CFSTR("Identifier"))), "com.tamvoro.varnlode.test.pane");
        // True for entries 0 and 1, false for 2: a pane without user state leaves the key out
        // instead of storing an empty value.
        EXPECT_EQ(CFDictionaryContainsKey(entry, CFSTR("UserState")), i < 2) << i;
    }
    SInt32 selected = 0;
    auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(state, CFSTR("SelectedIndex")));
    ASSERT_NE(number, nullptr);
    CFNumberGetValue(number, kCFNumberSInt32Type, &selected);
    EXPECT_EQ(selected, 2);
    // The state is a property list: it survives being written out.
    CFDataRef data = CFPropertyListCreateData(nullptr, state, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    EXPECT_NE(data, nullptr);
    SafeCFRelease(data);

    VarnlodeWindow* copy = Restored(state);
    // Released before the checks, so the restored tabs have to stand without the dictionary they
    // were read from.
    CFRelease(state);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->CountTabs(), 3);
    EXPECT_EQ(copy->GetSelectedTab(), 2);
    EXPECT_EQ(PlaceOf(copy->GetPane(1)), "a");
    EXPECT_EQ(PlaceOf(copy->GetPane(2)), "b");
    // The third entry has no "UserState", so RestoreState handed this pane a null state.
    EXPECT_EQ(PlaceOf(copy->GetPane(3)), "(none)");
    // A restored tab has no history to step through.
    HICommandExtended back{};
    back.commandID = kBackCommand;
    EXPECT_FALSE(copy->UpdateCommandStatus(back));
    HICommandExtended forward{};
    forward.commandID = kForwardCommand;
    EXPECT_FALSE(copy->UpdateCommandStatus(forward));
    copy->Destroy(); // made hidden, as for restoring: not among the windows shown
}

TEST_F(WindowState, RestoringPartlyUsableAndUnusableStates) {
    const char* test = "com.tamvoro.varnlode.test.pane";
    const char* gone = "com.example.gone";
    struct Case {
        const char* name;
        bool isDictionary, hasViews;
        std::vector<const char*> entries; // class ids; "" is an entry that is no dictionary
        int selectedIndex;                // -1: absent
        int tabs, selected;
        bool initialPane; // the one tab is the pane a new window starts with
    };
    // The first tab added is selected whether asked for or not, which is why indexes 0 and 4 of
    // three tabs end at 1. With {test, gone, test} and index 2, the loop stops at the second
    // entry: one tab exists, the third entry is not tried and tab 1 stays selected. With {gone,
    // test} it stops before making any tab, and the initial pane steps in.
    const Case cases[] = {
        {"no selection", true, true, {test, test, test}, -1, 3, 1, false},
        {"selection 0", true, true, {test, test, test}, 0, 3, 1, false},
        {"selection past the tabs", true, true, {test, test, test}, 4, 3, 1, false},
        {"selection of the last", true, true, {test, test, test}, 3, 3, 3, false},
        {"unknown class second", true, true, {test, gone, test}, 2, 1, 1, false},
        {"unknown class first", true, true, {gone, test}, 1, 1, 1, true},
        {"an entry that is no dictionary", true, true, {test, test, "", test}, 1, 2, 1, false},
        {"empty list", true, true, {}, -1, 1, 1, true},
        // A window restored from these would be left without a tab to show.
        {"no list", true, false, {}, -1, 1, 1, true},
        {"no dictionary", false, false, {}, -1, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFTypeRef state = nullptr;
        if (c.isDictionary) {
            CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            if (c.hasViews) {
                CFMutableArrayRef views = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
                for (const char* id : c.entries) {
                    if (*id == 0) {
                        CFArrayAppendValue(views, CFSTR("not a pane"));
                        continue;
                    }
                    CFMutableDictionaryRef entry = CFDictionaryCreateMutable(
                        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
                    CFStringRef idText = CFStringCreateWithCString(nullptr, id, kCFStringEncodingUTF8);
                    CFDictionarySetValue(entry, CFSTR("Identifier"), idText);
                    CFRelease(idText);
                    CFArrayAppendValue(views, entry);
                    CFRelease(entry);
                }
                // Stored even when no entry was added, which keeps "empty list" distinct from "no
                // list".
                CFDictionarySetValue(dict, CFSTR("VarnlodeViews"), views);
                CFRelease(views);
            }
            // 0 is written as a number; only a negative value leaves the key out.
            if (c.selectedIndex >= 0) {
                SInt32 value = c.selectedIndex;
                CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
                CFDictionarySetValue(dict, CFSTR("SelectedIndex"), number);
                CFRelease(number);
            }
            state = dict;
        } else {
            // A string stands in for the dictionary. Retaining it gives this branch a reference of
            // its own, so the one release after restoring fits both branches.
            state = CFRetain(CFSTR("VarnlodeViews"));
        }
        VarnlodeWindow* window = Restored(state);
        CFRelease(state);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->CountTabs(), c.tabs);
        EXPECT_EQ(window->GetSelectedTab(), c.selected);
        // ClassOf uses its pane without a null check, so the first tab must exist.
        if (window->CountTabs() > 0) {
            // Compares text, not pointers, as ClassOf returns a std::string. Any class other than
            // the test pane's counts as the initial pane.
            EXPECT_EQ(ClassOf(window->GetPane(1)) != test, c.initialPane) << ClassOf(window->GetPane(1));
        }
        // Destroyed in each round, and its posted events settled, so that nothing of this window
        // reaches the next case.
        window->Destroy();
        SettlePostedEvents();
    }
}

} // namespace
