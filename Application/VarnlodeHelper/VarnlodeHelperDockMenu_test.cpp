// The running program's menu in the tray menu: the built Varnlode in the
// test's private home on an Xvfb display and a session bus of the test's
// own, and the helper's menu logic in this process on the same bus. While
// the program runs the tray menu holds its windows, its History submenu
// with today's visits, and its commands; choosing a visit opens its place
// in the program (the menu then names the window there), and once the
// program has ended its items are gone.
#include "VarnlodeHelper/VLProgramMenu.h"
#include "VarnlodeHelper/VLStatusItemDelegate.h"

#include "TestSupport/DesktopSession.h"
#include "TestSupport/QtApplicationEnvironment.h"
#include "Varnlode/Program/DesktopWindowSupport.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);
[[maybe_unused]] ::testing::Environment* const kApplication =
    vltest::AddQtApplication("helper_dock_menu_test", [] { return vltest::InDesktopSession(); });

// Runs this process's event loop (the bus's answers come through it) until
// `done` answers true or the limit passes; a timer wakes the loop to ask.
bool SpinUntil(const std::function<bool()>& done, double seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QAction* Item(const QMenu* menu, const QString& text) {
    for (QAction* item : menu->actions())
        if (item->text() == text)
            return item;
    return nullptr;
}

// The windows' items: checkable, no submenu (the Bookmarks window's item
// beside the Bookmarks submenu).
std::vector<QAction*> WindowItems(const QMenu* menu) {
    std::vector<QAction*> items;
    for (QAction* item : menu->actions())
        if (item->isCheckable() && item->menu() == nullptr)
            items.push_back(item);
    return items;
}

QAction* WindowItem(const QMenu* menu, const std::string& title) {
    for (QAction* item : WindowItems(menu))
        if (item->text() == QString::fromStdString(title))
            return item;
    return nullptr;
}

// The items of the menu as lines ("----" for a separator, hidden ones left
// out), for the failure messages.
std::string Lines(const QMenu* menu) {
    std::string lines;
    for (const QAction* item : menu->actions())
        if (item->isVisible())
            lines += (item->isSeparator() ? std::string("----") : item->text().toStdString()) +
                     (item->menu() != nullptr ? " >" : "") + "\n";
    return lines;
}

std::string HistoryEntry(const std::string& url, double ago) {
    const double absolute = double(std::time(nullptr)) - 978307200.0 - ago;
    return "<dict><key>HistoryURL</key><string>" + url + "</string><key>HistoryLastAccess</key><real>" +
           std::to_string(absolute) + "</real><key>HistoryVisitCount</key><integer>1</integer></dict>";
}

TEST(VarnlodeHelperDockMenu, TheTrayMenuHoldsTheProgramsMenuWhileItRunsAndItsItemsMakeItAct) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    struct Cleanup {
        ~Cleanup() { StopProgram(WaitForProgram(0)); }
    } cleanup;
    const std::string data = std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode";
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    vltest::WriteWholeFile(data + "/History.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>HistoryEntries</key><array>" +
                               HistoryEntry("qOT varnlode://netdisks/", 1) +
                               HistoryEntry("qOT varnlode://bookmarks/", 2) +
                               "</array><key>HistoryFormat</key><integer>1</integer></dict></plist>\n");

    // The helper runs before the program does: its menu is its own alone.
    VLStatusItemDelegate delegate;
    delegate.insertStatusItem();
    QMenu* menu = delegate.statusMenu();
    ASSERT_NE(menu, nullptr);
    const QAction* programEnd = VLStatusItemDelegate::itemWithTag(menu, 7);
    ASSERT_NE(programEnd, nullptr);
    EXPECT_FALSE(programEnd->isVisible());
    EXPECT_EQ(menu->actions().first(), programEnd) << Lines(menu);

    Started program = Start({Program()});
    const SInt32 pid = WaitForProgram(30);
    ASSERT_GT(pid, 0) << vltest::ReadWholeFile(program.err);
    ASSERT_TRUE(WaitUntil([&] { return !Windows(pid).empty(); }, 30)) << "no window of the program";
    int status = 0;
    std::string firstTitle = Shell("xdotool getwindowname " + Windows(pid).front(), status);
    while (!firstTitle.empty() && firstTitle.back() == '\n')
        firstTitle.pop_back();
    ASSERT_FALSE(firstTitle.empty());

    // The program's window, History and commands come above the helper's own.
    ASSERT_TRUE(SpinUntil([&] {
        return WindowItem(menu, firstTitle) != nullptr && Item(menu, "History") != nullptr;
    })) << "the tray menu did not take the program's menu:\n"
        << Lines(menu);
    EXPECT_TRUE(delegate.programMenu()->programRunning());
    EXPECT_TRUE(programEnd->isVisible());
    EXPECT_LT(menu->actions().indexOf(WindowItem(menu, firstTitle)),
              menu->actions().indexOf(programEnd));
    EXPECT_NE(Item(menu, "New Connection"), nullptr) << Lines(menu);
    EXPECT_NE(VLStatusItemDelegate::itemWithTag(menu, 1), nullptr) << "the helper's own items stay";
    const QMenu* history = Item(menu, "History")->menu();
    ASSERT_NE(history, nullptr);
    QAction* visit = Item(history, "Open bookmarks");
    ASSERT_NE(visit, nullptr) << Lines(history);
    EXPECT_NE(Item(history, "Open netdisks"), nullptr) << Lines(history);

    // A visit chosen: the program opens its place in a window, which the
    // tray menu lists the next time it opens.
    visit->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !WindowTitled(pid, "Bookmarks").empty(); }, 30))
        << "no Bookmarks window after the visit was chosen";
    Q_EMIT menu->aboutToShow();
    ASSERT_TRUE(SpinUntil([&] { return WindowItem(menu, "Bookmarks") != nullptr; })) << Lines(menu);

    // Another visit, chosen from the menu read again: the window goes
    // there, and the menu names it so, checked as the front one.
    QAction* again = Item(Item(menu, "History")->menu(), "Open netdisks");
    ASSERT_NE(again, nullptr) << Lines(Item(menu, "History")->menu());
    again->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !WindowTitled(pid, "Net Disks").empty(); }, 30))
        << "no Net Disks window after the second visit was chosen";
    Q_EMIT menu->aboutToShow();
    ASSERT_TRUE(SpinUntil([&] { return WindowItem(menu, "Net Disks") != nullptr; })) << Lines(menu);
    EXPECT_TRUE(WindowItem(menu, "Net Disks")->isChecked());
    EXPECT_EQ(WindowItems(menu).size(), Windows(pid).size()) << Lines(menu);

    // The program gone, so are its items.
    ASSERT_TRUE(StopProgram(pid));
    EXPECT_TRUE(SpinUntil([&] { return Item(menu, "History") == nullptr; })) << Lines(menu);
    EXPECT_FALSE(programEnd->isVisible());
    EXPECT_FALSE(delegate.programMenu()->programRunning());
    EXPECT_NE(VLStatusItemDelegate::itemWithTag(menu, 1), nullptr);
}

} // namespace
