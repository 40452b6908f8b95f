/*
 * Checks the find sheet with simulated input: what it offers on opening, what OK stores and what
 * Cancel leaves alone. Listing plays the parent and copies the result while the sheet closes. The
 * find scrap and the wrap preference outlive a sheet, so each test sets the scrap it needs and the
 * fixture clears the preference before and after.
 */
#include "toolkit/FindSheet.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Scrap.h"
#include "core/MyCFUtilities.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyScrapHelpers.h"
#include "toolkit/WindowTestBundle.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// The closed flag tells a cancelled sheet from one that never reported back, since accepted is
// false in both cases.
struct Result {
    bool closed = false, accepted = false;
    std::string text;
    Boolean wrap = false, third = false;
};

class Listing : public MyWindow {
public:
    Boolean ChildSheetClosed(MyWindow* sheet, OSType code) override {
        EXPECT_EQ(code, kFindSheetCode);
        SafeStr<255> text;
        result.closed = true;
        // The cast is unchecked: only a FindSheet may be shown on this window. On Cancel the
        // outputs keep the defaults of Result.
        result.accepted = static_cast<FindSheet*>(sheet)->GetResult(text, result.wrap, result.third);
        result.text = text.Str();
        return true;
    }
    Result result;
};

// Gives an empty string when there is no find scrap, the same as for an empty one.
std::string FindScrapText() {
    ScrapRef scrap = nullptr;
    SafeStr<255> text;
    if (GetFindScrap(scrap) == noErr)
        GetScrapString(scrap, text);
    return text.Str();
}

// Plays another window or program that has searched for something before the sheet opens.
void SetFindScrapText(const char* text) {
    ScrapRef scrap = nullptr;
    ASSERT_EQ(GetFindScrap(scrap), noErr);
    ClearScrap(&scrap);
    PutScrapString(scrap, String255(text));
}

class Find : public ::testing::Test {
protected:
    void SetUp() override {
        std::string target = vltest::WindowTestBundle() + "/Find.nib.xml";
        if (!std::filesystem::exists(target))
            std::filesystem::copy_file(
                std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/Find.nib.xml", target);
        UseTestAppearance();
        // A null value removes the key, so each test starts from the default and not from a
        // setting left by an earlier run.
        CFPreferencesSetAppValue(CFSTR("FindWrapAround"), nullptr, kCFPreferencesCurrentApplication);
        nib = vltest::TestWindowsNib();
        WindowRef w = nullptr;
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Doc"), &w), noErr);
        listing = new Listing;
        listing->InitWindow(w, nullptr);
        listing->Show();
    }
    void TearDown() override {
        listing->Destroy();
        DisposeNibReference(nib);
        // Removed again so that the preference does not reach other tests.
        CFPreferencesSetAppValue(CFSTR("FindWrapAround"), nullptr, kCFPreferencesCurrentApplication);
    }
    // Builds a new sheet each time, so what it shows can only come from the stored scrap and
    // preference. The closing machinery destroys it, so the test does not.
    WindowRef Open() {
        auto* sheet = new FindSheet;
        EXPECT_EQ(sheet->Create(), noErr);
        EXPECT_EQ(sheet->ShowSheet(listing, kFindSheetCode), noErr);
        return sheet->GetWindow();
    }
    // Ids in this nib share the signature 'Find', so the number alone picks the control.
    static ControlRef Control(WindowRef w, SInt32 id) {
        ControlRef c = nullptr;
        ControlID cid{'Find', id};
        GetControlByID(w, &cid, &c);
        return c;
    }
    IBNibRef nib = nullptr;
    Listing* listing = nullptr;
};

TEST_F(Find, TheSheetOffersTheFindScrapAndKeepsWhatOKConfirms) {
    EXPECT_TRUE(GetFindWrapAround()) << "on when never stored";
    SetFindScrapText("searched elsewhere");
    WindowRef sheet = Open();
    ControlRef field = Control(sheet, 1);
    EXPECT_EQ(ControlWidgetOf(field)->property("text").toString().toStdString(), "searched elsewhere");
    EXPECT_TRUE(GetControlBoolValue(Control(sheet, 2)));
    ControlRef focus = nullptr;
    GetKeyboardFocus(sheet, &focus);
    EXPECT_EQ(focus, field);
    // Real input: a new text, the wrap box off (Space on it), the third on.
    QTest::keyClick(ControlWidgetOf(field), Qt::Key_A, Qt::ControlModifier);
    // The whole text was selected just before, so typing replaces the offered text.
    QTest::keyClicks(ControlWidgetOf(field), "report.txt");
    QTest::keyClick(ControlWidgetOf(Control(sheet, 2)), Qt::Key_Space);
    HIViewSimulateClick(Control(sheet, 3), kControlCheckBoxPart, 0, nullptr);
    SettlePostedEvents();
    EXPECT_FALSE(SaveWindowPicture(sheet, "find-sheet").empty());
    QTest::keyClick(ControlWidgetOf(field), Qt::Key_Return);
    SettlePostedEvents();
    ASSERT_TRUE(listing->result.closed);
    EXPECT_TRUE(listing->result.accepted);
    EXPECT_EQ(listing->result.text, "report.txt");
    EXPECT_FALSE(listing->result.wrap);
    EXPECT_TRUE(listing->result.third);
    // OK wrote the text to the scrap, which is what the next sheet reads.
    EXPECT_EQ(FindScrapText(), "report.txt") << "the next find offers it, in every window";
    EXPECT_FALSE(GetFindWrapAround());
    // The next opening shows both.
    listing->result = Result{};
    // The result was reset first, so the closed flag checked below belongs to this second sheet.
    sheet = Open();
    EXPECT_EQ(ControlWidgetOf(Control(sheet, 1))->property("text").toString().toStdString(), "report.txt");
    EXPECT_FALSE(GetControlBoolValue(Control(sheet, 2)));
    // Cancel changes neither and answers false.
    QTest::keyClicks(ControlWidgetOf(Control(sheet, 1)), "zzz");
    // Both the text and the box are changed, so a Cancel that stored either one would be noticed.
    HIViewSimulateClick(Control(sheet, 2), kControlCheckBoxPart, 0, nullptr);
    QTest::keyClick(ControlWidgetOf(Control(sheet, 1)), Qt::Key_Escape);
    SettlePostedEvents();
    ASSERT_TRUE(listing->result.closed);
    EXPECT_FALSE(listing->result.accepted);
    EXPECT_EQ(FindScrapText(), "report.txt");
    EXPECT_FALSE(GetFindWrapAround());
}

// The find sheet has no validation: OK works on an empty field, and the parent must tell an empty
// text from a Cancel by the accepted flag.
TEST_F(Find, OKWithAnEmptyFieldAnswersAnEmptyText) {
    SetFindScrapText("");
    WindowRef sheet = Open();
    HIViewSimulateClick(Control(sheet, 4), kControlButtonPart, 0, nullptr);
    SettlePostedEvents();
    EXPECT_TRUE(listing->result.accepted);
    EXPECT_EQ(listing->result.text, "");
    // The fixture removed the preference, so the box started on and was not touched.
    EXPECT_TRUE(listing->result.wrap);
}

} // namespace
