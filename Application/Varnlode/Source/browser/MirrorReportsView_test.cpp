// The mirror reports pane offscreen over reports of the store: what it
// lists when made, a run followed live from its begin to its result, the
// busy state with Reload and Stop, opening and closing a run, and its
// pictures (light, dark, pixel ratio 2) in build/screenshots.
#include "browser/MirrorReportsView.h"

#include "browser/MirrorReportsTestSupport.h"
#include "core/MyCFUtilities.h"

#include <QApplication>
#include <QHeaderView>
#include <QPalette>
#include <QPixmap>
#include <QTreeWidget>

#include <string>
#include <vector>

namespace {

const String2502& kURL = vltest::kMirrorPairURL;

// The texts of an item's columns, " | " between them.
std::string Row(QTreeWidgetItem* item) {
    return (item->text(0) + " | " + item->text(1) + " | " + item->text(2)).toStdString();
}

std::vector<std::string> Children(QTreeWidgetItem* item) {
    std::vector<std::string> rows;
    for (int i = 0; i < item->childCount(); ++i)
        rows.push_back(Row(item->child(i)));
    return rows;
}

class MirrorReportsViewTest : public vltest::MirrorReportsTest {
protected:
    MirrorReportsViewTest() : MirrorReportsTest("vl-mirror-pane") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MirrorReportsTest::SetUp());
        Boolean other = false;
        ASSERT_EQ(PathToFileSpec(String2502(Make("other", "")), elsewhere_, other), noErr);
    }
    void Action(SInt32 id, SInt32 action, const char* path, const char* reason) {
        AddMirrorReportAction(id, action, String2502(path), String255(reason));
    }
    // Three finished runs of the pairing: a dry run that planned changes, the
    // real run, and one that failed.
    void History() {
        BeginMirrorReport(kURL, local_, 11, true);
        Action(11, 4, "docs/a%20b.txt", "New on the server");
        Action(11, 1, "old.txt", "Deleted on the server");
        Action(11, 6, "README", "Also named Readme here: neither is touched");
        SetMirrorReportResult(11, 0);
        usleep(2000);
        BeginMirrorReport(kURL, local_, 12, false);
        Action(12, 4, "docs/a%20b.txt", "New on the server");
        Action(12, 5, "old.txt", "Deleting more than half of the local folder was not confirmed");
        SetMirrorReportNote(12, String255("Nothing was deleted: the run would delete 1 of the 1 items "
                                          "in the local folder and that was not confirmed."));
        SetMirrorReportResult(12, 0);
        usleep(2000);
        BeginMirrorReport(kURL, local_, 13, false);
        SetMirrorReportResult(13, -550);
        // Another pairing's run is none of the pane's.
        BeginMirrorReport(kURL, elsewhere_, 14, false);
        SetMirrorReportResult(14, 0);
    }

    FileSpec elsewhere_;
};

TEST_F(MirrorReportsViewTest, ThePaneListsThePairingsRunsAndFollowsANewOneLive) {
    History();
    MirrorReportsView pane(kURL, local_, "Site");
    QTreeWidget* list = pane.List();
    EXPECT_EQ(pane.GetTitle().toStdString(), "Site Mirror Report");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_NE(list->topLevelItem(0)->text(0).toStdString().find("(Dry Run)"), std::string::npos);
    EXPECT_FALSE(pane.IsRunning());
    EXPECT_TRUE(pane.CanReload());
    EXPECT_FALSE(pane.CanStop());

    // Opening a run reads its lines back, the summary last; closing lets
    // them go.
    QTreeWidgetItem* dry = list->topLevelItem(0);
    dry->setExpanded(true);
    EXPECT_EQ(Children(dry),
              (std::vector<std::string>{
                  "Downloaded a b.txt | New on the server | pub/site/docs/a b.txt",
                  "Deleted local old.txt | Deleted on the server | pub/site/old.txt",
                  "Left README alone | Also named Readme here: neither is touched | pub/site/README",
                  "Mirror complete - 2 changes made |  | ",
              }));
    dry->setExpanded(false);
    EXPECT_EQ(dry->childCount(), 0);
    list->topLevelItem(1)->setExpanded(true);
    EXPECT_EQ(
        Row(list->topLevelItem(1)->child(2)),
        "Mirror complete - 1 change made | Nothing was deleted: the run would delete 1 of the 1 items in "
        "the local folder and that was not confirmed. | ");
    list->topLevelItem(2)->setExpanded(true);
    EXPECT_EQ(Children(list->topLevelItem(2)),
              std::vector<std::string>{"Mirror aborted - server error 550 |  | "});

    // A run begins: its line comes open, its changes appear as they are
    // made, before the summary, which says "..." until the result.
    BeginMirrorReport(kURL, local_, 15, false);
    ASSERT_EQ(list->topLevelItemCount(), 4);
    QTreeWidgetItem* live = list->topLevelItem(3);
    EXPECT_TRUE(live->isExpanded());
    EXPECT_TRUE(pane.IsRunning());
    EXPECT_FALSE(pane.CanReload());
    EXPECT_TRUE(pane.CanStop());
    EXPECT_EQ(pane.GetRunningReturnID(), 15);
    EXPECT_FALSE(live->icon(0).isNull());
    Action(15, 3, "up%20load", "Changed here");
    Action(15, 2, "gone/", "Deleted here");
    EXPECT_EQ(Children(live), (std::vector<std::string>{
                                  "Uploaded up load | Changed here | pub/site/up load",
                                  "Deleted remote gone | Deleted here | pub/site/gone/",
                                  "... |  | ",
                              }));
    // Pictures while it runs: light, dark and at pixel ratio 2.
    pane.resize(860, 330);
    pane.show();
    list->header()->resizeSection(0, 390);
    list->setCurrentItem(live->child(0));
    const std::string light = SaveWidgetPicture(&pane, "mirror-reports-light");
    EXPECT_FALSE(light.empty());
    QPixmap doubled(pane.size() * 2);
    doubled.setDevicePixelRatio(2);
    pane.render(&doubled);
    EXPECT_TRUE(doubled.save(QString::fromStdString(SaveWidgetPicture(&pane, "mirror-reports-dpr2"))));
    const QPalette kept = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(50, 50, 54));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(42, 96, 170));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    pane.setPalette(dark);
    EXPECT_FALSE(SaveWidgetPicture(&pane, "mirror-reports-dark").empty());
    pane.setPalette(kept);

    SetMirrorReportResult(15, 0);
    EXPECT_EQ(Row(live->child(2)), "Mirror complete - 2 changes made |  | ");
    EXPECT_FALSE(pane.IsRunning());
    EXPECT_TRUE(pane.CanReload());
    EXPECT_EQ(pane.GetRunningReturnID(), -1);
    // The other pairing's runs never reached the pane.
    BeginMirrorReport(kURL, elsewhere_, 16, false);
    EXPECT_EQ(list->topLevelItemCount(), 4);
}

TEST_F(MirrorReportsViewTest, APaneWithoutAValidPairingListsNothingAndTakesOneFromASavedState) {
    History();
    MirrorReportsView pane(String2502("not a url"), local_);
    EXPECT_EQ(pane.GetTitle().toStdString(), "Mirror Report");
    EXPECT_EQ(pane.List()->topLevelItemCount(), 0);
    EXPECT_FALSE(pane.CanReload());
    EXPECT_EQ(pane.DoReload(), -1);
    BeginMirrorReport(kURL, local_, 20, false);
    EXPECT_EQ(pane.List()->topLevelItemCount(), 0);
    CFDictionaryRef none = pane.CopyUserState();
    EXPECT_EQ(CFDictionaryGetCount(none), 0);
    CFRelease(none);

    // A pane's saved state brings another pane to the same pairing, its
    // reports listed and new runs followed.
    MirrorReportsView shown(kURL, local_);
    CFDictionaryRef state = shown.CopyUserState();
    pane.RestoreUserState(state);
    CFRelease(state);
    // Run 20 has not ended: Stop, not Reload.
    EXPECT_EQ(pane.List()->topLevelItemCount(), 4);
    EXPECT_FALSE(pane.CanReload());
    EXPECT_TRUE(pane.CanStop());
    EXPECT_EQ(pane.GetRunningReturnID(), 20);
    usleep(2000);
    BeginMirrorReport(kURL, local_, 21, false);
    EXPECT_EQ(pane.List()->topLevelItemCount(), 5);
    EXPECT_EQ(pane.GetRunningReturnID(), 21);
    // A state that names no pairing leaves the pane without one.
    CFMutableDictionaryRef broken = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    MyCFDictionarySetSInt32(broken, String255("URL"), 3);
    pane.RestoreUserState(broken);
    CFRelease(broken);
    EXPECT_EQ(pane.List()->topLevelItemCount(), 0);
    EXPECT_FALSE(pane.CanReload());
    // Every control can be named.
    EXPECT_FALSE(pane.List()->accessibleName().isEmpty());
}

} // namespace
