// The mirror report lines over reports of the store itself: their texts,
// icons, order, remote paths, bookmarks, find matches and what revealing
// them shows.
#include "browser/MirrorReportItems.h"

#include "browser/MirrorReportsTestSupport.h"
#include "core/MyCFUtilities.h"
#include "core/MyDescriptors.h"
#include "core/MyDigests.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"

#include <filesystem>
#include <memory>
#include <string>

namespace {

// The URL carries its kind code in front, so the tests compare a bookmark's URL by its ending and
// not whole.
const String2502& kURL = vltest::kMirrorPairURL;

// The first column's icon is acquired for the caller. With `icon` given that reference passes on
// to the test, which must release it; without it the reference is dropped here.
std::string IconText(const MirrorReportItem& line, IconRef* icon = nullptr) {
    MirrorReportItemData data;
    line.GetItemData(kMirrorReportIconAndTextProperty, kURL, data);
    if (icon != nullptr)
        *icon = data.icon;
    else if (data.icon != nullptr)
        ReleaseIconRef(data.icon);
    return data.text;
}

// Meant for the reason and path columns. It releases no icon, so the first column has to be read
// through IconText.
std::string Column(const MirrorReportItem& line, UInt32 property) {
    MirrorReportItemData data;
    line.GetItemData(property, kURL, data);
    return data.text;
}

class MirrorReportItemsTest : public vltest::MirrorReportsTest {
protected:
    MirrorReportItemsTest() : MirrorReportsTest("vl-mirror-items") {}
    // A report of the store for the run `id`, with its actions.
    CFDictionaryRef Run(SInt32 id, Boolean dryRun,
                        std::initializer_list<std::pair<SInt32, const char*>> actions) {
        // The report must exist before its actions, which find it by the run's id. Each reason is
        // made from the action's number, so action 4 gets "reason 4".
        BeginMirrorReport(kURL, local_, id, dryRun);
        for (const auto& [action, path] : actions)
            AddMirrorReportAction(id, action, String2502(path),
                                  String255("reason " + std::to_string(action)));
        // This is the store's own dictionary, looked up by id and not copied: the tests don't
        // release it, and later changes in the store show in it.
        return FindMirrorReport(id);
    }
    // Makes a line from an action dictionary that never enters the store, so a test can choose its
    // action, path, reason and index freely.
    std::unique_ptr<MirrorReportItem> Action(MirrorReportItem* report, SInt32 action, const char* path,
                                             const char* reason = "because", SInt32 index = 0) {
        CFDictionaryRef entry = CreateMirrorReportAction(action, String255(reason), String2502(path));
        auto line = std::make_unique<MirrorReportItem>(report, entry, index);
        // The line retains the dictionary, so dropping the creation's reference leaves the line as
        // its only owner.
        CFRelease(entry);
        return line;
    }
};

TEST_F(MirrorReportItemsTest, ActionLinesNameTheChangeTheFileItsReasonAndItsRemotePath) {
    MirrorReportContainer report(Run(1, false, {}));
    struct Case {
        SInt32 action;
        const char* partial;
        const char* text;
        const char* path;
    };
    // The name is the last part of the partial path, decoded: "docs/a%20b.txt" reads "a b.txt" in
    // the first column and "pub/site/docs/a b.txt" in the path column. A closing "/" is left out
    // of the name but kept in the path. An action without wording of its own, here 7, gives an
    // empty text and still has its path.
    const Case cases[] = {
        {1, "old.txt", "Deleted local old.txt", "pub/site/old.txt"},
        {2, "d/gone", "Deleted remote gone", "pub/site/d/gone"},
        {3, "up", "Uploaded up", "pub/site/up"},
        {4, "docs/a%20b.txt", "Downloaded a b.txt", "pub/site/docs/a b.txt"},
        {5, "kept", "Did not delete kept", "pub/site/kept"},
        {6, "README", "Left README alone", "pub/site/README"},
        {7, "odd", "", "pub/site/odd"},
        {4, "docs/", "Downloaded docs", "pub/site/docs/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto line = Action(&report, c.action, c.partial);
        EXPECT_EQ(IconText(*line), c.text);
        EXPECT_EQ(Column(*line, kMirrorReportReasonProperty), "because");
        EXPECT_EQ(Column(*line, kMirrorReportPathProperty), c.path);
        EXPECT_FALSE(line->IsContainer());
        EXPECT_EQ(line->GetParent(), &report);
    }
    // Values of the wrong type count as absent.
    CFMutableDictionaryRef odd = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
    // Each value has the type the other should have: the action is a string, the partial path a
    // number.
    MyCFDictionarySetPascalString(odd, String255("action"), String255("4"));
    MyCFDictionarySetSInt32(odd, String255("partialPath"), 3);
    MirrorReportItem broken(&report, odd, 0);
    CFRelease(odd);
    EXPECT_EQ(IconText(broken), "");
    EXPECT_EQ(Column(broken, kMirrorReportPathProperty), "");
    // A report's dictionary has no partial path, so its path column stays empty instead of showing
    // the pairing's folder.
    EXPECT_EQ(Column(report, kMirrorReportPathProperty), "");
}

TEST_F(MirrorReportItemsTest, ReportAndSummaryLinesTellHowEachRunStands) {
    struct Case {
        SInt32 result;
        SInt32 changes;
        std::string text;
    };
    // None, one and several changes each have their own wording. Result 1 hides the count, so the
    // 3 changes given with it don't show.
    const Case cases[] = {
        {0, 0, "Mirror complete - no changes made"},
        {0, 1, "Mirror complete - 1 change made"},
        {0, 7, "Mirror complete - 7 changes made"},
        {1, 3, "..."},
        // Why, in the words every window uses for the error.
        {-550, 0, "Mirror aborted - " + MacOSErrorString(-550).Str()},
        {-54002, 0, "Mirror aborted - " + MacOSErrorString(-54002).Str()},
        {-599, 0, "Mirror aborted - The server refused the request (reply 599)."},
        {-399, 0, "Mirror aborted - An unexpected error occurred (error -399)."},
        {-128, 0, "Mirror aborted - stopped"},
        {-39, 0, "Mirror aborted - " + MacOSErrorString(-39).Str()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MirrorReportSummaryText(c.result, c.changes), c.text) << c.result;

    // Through the store: only the changes count, not what was left alone;
    // the held-back deletions' note is the summary's reason.
    CFDictionaryRef dict = Run(7, true, {{4, "a"}, {5, "b"}, {6, "c"}, {1, "d"}});
    // Both lines hold the same dictionary of the store, so the note and results set further down
    // show in them without new lines being made.
    MirrorReportContainer report(dict);
    MirrorReportSummary summary(&report, dict);
    IconRef icon = nullptr;
    CFAbsoluteTime at = 0;
    CFTypeRef date = nullptr;
    // The expected text is built from the date the report itself holds. Reading the clock here
    // could give another second than the one the run began in.
    ASSERT_EQ(MyCFDictionaryGetValue(dict, String255("date"), date), noErr);
    at = CFDateGetAbsoluteTime(static_cast<CFDateRef>(date));
    CFStringRef dateText = CopyDateString(at, kCFDateFormatterLongStyle, kCFDateFormatterLongStyle);
    const std::string longDate = PascalStringFromCFString(dateText).Str();
    CFRelease(dateText);
    // With an empty date text the next comparison would no longer prove that the line shows a
    // date.
    ASSERT_FALSE(longDate.empty());
    EXPECT_EQ(IconText(report, &icon), longDate + " (Dry Run)");
    // The busy frame while it runs, the program's icon once complete, the
    // caution icon after an error.
    IconRef busy = CopyChasingArrowsFrameIcon();
    // Icons are compared as references, not as pictures. Both sides were acquired, so both are
    // released.
    EXPECT_EQ(icon, busy);
    ReleaseIconRef(busy);
    ReleaseIconRef(icon);
    EXPECT_EQ(IconText(summary), "...");
    SetMirrorReportNote(7, String255("Nothing was deleted: the listing was cut."));
    SetMirrorReportResult(7, 0);
    // Of the four actions only 4 and 1 changed something; 5 and 6 left their items alone, which
    // makes 2.
    EXPECT_EQ(IconText(summary), "Mirror complete - 2 changes made");
    EXPECT_EQ(Column(summary, kMirrorReportReasonProperty), "Nothing was deleted: the listing was cut.");
    IconRef completed = GetAppIconRef('Mrgd');
    ASSERT_NE(completed, nullptr);
    // The call overwrites `icon`, so the reference from the call before has to be released by
    // then.
    IconText(report, &icon);
    EXPECT_EQ(icon, completed);
    ReleaseIconRef(icon);
    ReleaseIconRef(completed);
    // The result is set a second time on a report that had completed: the lines follow the latest
    // value.
    SetMirrorReportResult(7, -43);
    IconText(report, &icon);
    IconRef caution = GetCachedIconRef(kSystemIconsCreator, kAlertCautionIcon);
    EXPECT_EQ(icon, caution);
    if (icon != nullptr)
        ReleaseIconRef(icon);
    if (caution != nullptr)
        ReleaseIconRef(caution);
    EXPECT_EQ(IconText(summary), "Mirror aborted - " + MacOSErrorString(-43).Str());

    // A real run has its date alone; a report without "dryRun" shows
    // nothing and no icon.
    MirrorReportContainer plain(Run(8, false, {}));
    EXPECT_EQ(IconText(plain).find("Dry Run"), std::string::npos);
    // The key is taken out of a copy, which leaves the store's report whole. The copy still has
    // its date and result, so the missing "dryRun" alone empties the line.
    CFMutableDictionaryRef bare = CFDictionaryCreateMutableCopy(nullptr, 0, dict);
    CFDictionaryRemoveValue(bare, CFSTR("dryRun"));
    MirrorReportContainer without(bare);
    CFRelease(bare);
    EXPECT_EQ(IconText(without, &icon), "");
    EXPECT_EQ(icon, nullptr);
}

TEST_F(MirrorReportItemsTest, LinesSortReportsByDateAndChildrenByIndexWithTheSummaryLast) {
    CFDictionaryRef older = Run(1, false, {});
    // Two milliseconds apart, the two reports get different dates, so one of them surely sorts
    // first.
    usleep(2000);
    CFDictionaryRef newer = Run(2, false, {});
    MirrorReportContainer a(older), b(newer);
    // The property changes from call to call because the order must not depend on the column.
    EXPECT_TRUE(a.Compare(b, kMirrorReportReasonProperty));
    EXPECT_FALSE(b.Compare(a, kMirrorReportIconAndTextProperty));
    CFMutableDictionaryRef undated = CFDictionaryCreateMutableCopy(nullptr, 0, older);
    CFDictionaryRemoveValue(undated, CFSTR("date"));
    MirrorReportContainer c(undated);
    CFRelease(undated);
    // Asked both ways round, neither line sorts before the other when one of them has no date.
    EXPECT_FALSE(c.Compare(a, 0));
    EXPECT_FALSE(a.Compare(c, 0));

    const auto first = Action(&a, 4, "x", "", 0);
    const auto second = Action(&a, 4, "y", "", 1);
    // The summary takes the index 2147483647, so it sorts after index 1 and after whatever other
    // index an action line has.
    MirrorReportSummary summary(&a, older);
    EXPECT_TRUE(first->Compare(*second, kMirrorReportPathProperty));
    EXPECT_FALSE(second->Compare(*first, 0));
    EXPECT_TRUE(second->Compare(summary, 0));
    EXPECT_FALSE(summary.Compare(*second, 0));
}

TEST_F(MirrorReportItemsTest, BookmarksFindAndRevealLeadToTheChangedItemOrThePairing) {
    MirrorReportContainer report(Run(3, false, {}));
    MirrorReportSummary summary(&report, report.GetDictionary());
    struct Case {
        const MirrorReportItem* line;
        const char* url;    // the bookmark's
        ActionKind action;  // its URL's action
        const char* reveal; // relative to the local folder
    };
    const auto folder = Action(&report, 4, "docs/");
    const auto file = Action(&report, 4, "docs/a%20b.txt");
    // Decoded, this partial path is "../secret", which leads out of the local folder. Revealing it
    // must show the local folder itself.
    const auto climbing = Action(&report, 1, "..%2Fsecret");
    // The folder and the file are made on disk so that the reveal targets below name items that
    // exist.
    std::filesystem::create_directory(dir_ + "/docs");
    Make("docs/a b.txt", "");
    // "docs/" ends with a slash and gives a listing bookmark, the file gives a download, and the
    // report and summary keep the action of the pairing's URL. A nil URL means only that some
    // bookmark is made; its address is not compared.
    const Case cases[] = {
        {folder.get(), "ftp://example.test/pub/site/docs/", kActionLI, "/docs"},
        {file.get(), "ftp://example.test/pub/site/docs/a%20b.txt", kActionDN, "/docs/a b.txt"},
        {climbing.get(), nullptr, kActionDN, ""},
        {&report, "ftp://example.test/pub/site/", URLCodeAction(kURL), ""},
        {&summary, "ftp://example.test/pub/site/", URLCodeAction(kURL), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url != nullptr ? c.url : "climbing");
        EXPECT_TRUE(c.line->HasBookmark(kURL, local_));
        BookmarkRecord bookmark = nullptr;
        ASSERT_TRUE(c.line->CopyBookmark(kURL, local_, bookmark));
        String2502 url;
        ASSERT_TRUE(BookmarkGetURL(bookmark, url));
        if (c.url != nullptr) {
            EXPECT_TRUE(url.Str().ends_with(c.url)) << url.Str();
            EXPECT_EQ(URLCodeAction(url), c.action);
        }
        // A report line is known by having no parent. The summary does have one, so it is
        // recognised by its address.
        const bool pairing = c.line->GetParent() == nullptr || c.line == &summary;
        FileSpec file;
        // Only a bookmark of the pairing itself carries the local folder; that of a changed item
        // has a URL alone.
        EXPECT_EQ(bool(BookmarkGetFile(bookmark, file)), pairing);
        // The record belongs to the caller, so each round of the loop releases its own.
        CFRelease(bookmark);
        AEDesc descriptor{};
        EXPECT_TRUE(c.line->MakeAEDesc(kURL, local_, descriptor));
        AEDisposeDesc(&descriptor);

        FileSpec target;
        c.line->GetRevealTarget(local_, target);
        char path[1024];
        ASSERT_EQ(FileRefToPath(target, path), noErr);
        EXPECT_EQ(std::string(path), dir_ + c.reveal);
    }

    // The find lower-cases both sides, over the line's text, its reason
    // and its path.
    const auto line = Action(&report, 4, "docs/Notes.TXT", "Changed on the Server");
    // The search texts differ in case from what the line holds. Between them they reach the first
    // column, the reason and the path.
    for (const char* text : {"DOWNLOADED", "notes.txt", "ON THE server", "pub/site/docs"})
        EXPECT_TRUE(line->MatchesText(kURL, String255(text))) << text;
    // The word stands in none of the three columns: the line is a download, and neither its reason
    // nor its path has it.
    EXPECT_FALSE(line->MatchesText(kURL, String255("uploaded")));
}

} // namespace
