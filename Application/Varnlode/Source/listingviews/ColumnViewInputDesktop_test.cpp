// Columns as a desktop user meets them: on an Xvfb display with a window
// manager, xdotool's keys and mouse open three folders deep by Right and by
// clicks, pick a name by typing in the second column, and drag a file of the
// fourth column onto a folder of the first.
#include "listingviews/ColumnViewInputTestSupport.h"

#include "toolkit/DesktopTestSession.h"

#include <gtest/gtest.h>

namespace {

const bool kInSession = (vltest::EnterDesktopSession(), true);

using Strings = std::vector<std::string>;
using vltest::Pump;
using vltest::Tool;
using vltest::WaitFor;

std::string At(QPoint p) {
    return std::to_string(p.x()) + " " + std::to_string(p.y());
}

std::string MoveTo(QPoint p) {
    return "mousemove 0 0 mousemove --sync " + At(p);
}

std::string Glide(QPoint from, QPoint to) {
    std::string moves;
    for (int step = 1; step <= 8; step++)
        moves += " mousemove " + At(from + (to - from) * step / 8) + " sleep 0.05";
    return moves;
}

class ColumnDesktop : public cvtest::ColumnFixture {
protected:
    void SetUp() override {
        if (!vltest::InDesktopSession())
            GTEST_SKIP() << "needs " << vltest::MissingDesktopTools()
                         << " (an X display with a window manager)";
        cvtest::ColumnFixture::SetUp();
        FileInfoCollection* records = cvtest::SampleTree();
        records->AddFileInfo(lvtest::MakeInfo("archive", -1, 7e8, true));
        Show(records, 1000, 380);
        SelectWindow(window);
        Tool("xdotool windowactivate --sync " + std::to_string(WindowWidgetOf(window)->winId()));
        ASSERT_TRUE(WaitFor([&] { return WindowWidgetOf(window)->isActiveWindow(); }));
        Focus(1);
    }
    void TearDown() override {
        cvtest::ColumnFixture::TearDown();
        window = nullptr;
        delegate = nullptr;
        files = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QPoint OnScreen(SInt32 column, const char* name) {
        return WidgetOf(column)->mapToGlobal(RowPoint(column, IndexOf(column, name)));
    }
    void Click(SInt32 column, const char* name) {
        Tool("xdotool " + MoveTo(OnScreen(column, name)) + " click 1 sleep 0.4");
        Pump();
    }
    // The folders the columns after the first list, by name.
    Strings Path() {
        Strings names;
        for (SInt32 i = 2; i <= view->CountColumns(); i++)
            names.push_back(delegate->At(Column(i)->GetContainer())->name);
        return names;
    }
};

TEST_F(ColumnDesktop, RightArrowsAndClicksOpenThreeFoldersDeepAndTypingPicksANameInTheSecond) {
    // docs by its name, then Right opens and Right enters, three times.
    Tool("xdotool type --delay 80 do");
    ASSERT_TRUE(WaitFor([&] { return Selected(1) == Strings{"docs"}; }));
    Tool("xdotool key Right sleep 0.2 key Right sleep 0.2");
    ASSERT_TRUE(WaitFor([&] { return view->CountColumns() == 2 && Column(2)->HasFocus(); }))
        << view->CountColumns();
    Tool("xdotool key Down sleep 0.2 key Right sleep 0.2 key Right sleep 0.2 key Right sleep 0.2 key Right "
         "sleep 0.2");
    ASSERT_TRUE(WaitFor([&] { return view->CountColumns() == 4; })) << view->CountColumns();
    EXPECT_EQ(Path(), (Strings{"docs", "notes", "deep"}));
    EXPECT_TRUE(Column(4)->HasFocus());
    EXPECT_EQ(Selected(4), Strings{"bottom"});
    EXPECT_EQ(PreviewName(), "bottom");
    // A screen reader finds the preview pane by its name, and what it shows.
    int status = 0;
    const std::string tree = vltest::AccessibilityTree(&status);
    if (status == 0) {
        EXPECT_NE(tree.find("panel|Preview|bottom"), std::string::npos) << tree;
    }

    // Back to one column, then three clicks.
    Click(1, "apple");
    ASSERT_TRUE(WaitFor([&] { return view->CountColumns() == 1; }));
    Click(1, "docs");
    ASSERT_TRUE(WaitFor([&] { return view->CountColumns() == 2; }));
    Click(2, "notes");
    ASSERT_TRUE(WaitFor([&] { return view->CountColumns() == 3; }));
    Click(3, "deep");
    ASSERT_TRUE(WaitFor([&] { return view->CountColumns() == 4; }));
    EXPECT_EQ(Path(), (Strings{"docs", "notes", "deep"}));

    // Typing in the second column picks there.
    Click(2, "guide");
    ASSERT_TRUE(WaitFor([&] { return Selected(2) == Strings{"guide"}; }));
    Tool("xdotool type --delay 80 re");
    ASSERT_TRUE(WaitFor([&] { return Selected(2) == Strings{"readme"}; })) << Selected(2).size();
    EXPECT_EQ(PreviewName(), "readme");
}

TEST_F(ColumnDesktop, AFileOfTheFourthColumnDraggedOntoAFolderOfTheFirstReachesTheDelegate) {
    Click(1, "docs");
    Click(2, "notes");
    Click(3, "deep");
    ASSERT_TRUE(WaitFor([&] { return view->CountColumns() == 4; }));
    delegate->log.clear();
    const QPoint from = OnScreen(4, "bottom"), onto = OnScreen(1, "archive");
    Tool("xdotool " + MoveTo(from) + " mousedown 1 sleep 0.1 mousemove " + At(from + QPoint(0, 12)) +
         " sleep 0.1" + Glide(from, onto) + " sleep 0.2 mouseup 1");
    const std::string wanted = "receive 1 on " + std::to_string(delegate->Named("archive"));
    ASSERT_TRUE(WaitFor([&] {
        return std::find(delegate->log.begin(), delegate->log.end(), wanted) != delegate->log.end();
    })) << ::testing::PrintToString(delegate->log);
}

} // namespace
