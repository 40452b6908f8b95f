// Pictures of the main window for a person to look at (one tab and eight,
// the light and dark palettes, a pixel ratio of 2), and what a screen
// reader finds in it: a name for every control the user can reach.
#include "browser/VarnlodeWindow.h"

#include "browser/BrowserTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using bwtest::NewTestPane;
using bwtest::NewWindowWith;
using bwtest::TestPane;

// Builds main windows over test panes, saves pictures of them, and checks their layout and
// accessible names. WindowOfTabs supplies the window for both tests. The first test photographs it
// in the light palette, the dark one and at double resolution, and the second walks its
// accessibility tree. The palette belongs to the whole application, so UseTestAppearance must put
// it back after each change, and the fixture does so again before and after every test. Teardown
// also checks that closing the windows left no test pane alive.
QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(50, 50, 54));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(53, 132, 228));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Gives the mean lightness from 0 to 1, sampling every third pixel of every third row: 300 by 300
// pixels need 10000 samples. An image without pixels gives 0 and no division by zero.
double Lightness(const QImage& image) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            sum += image.pixelColor(x, y).lightnessF();
            n++;
        }
    return n ? sum / n : 0;
}

VarnlodeWindow* WindowOfTabs(int n) {
    std::vector<TestPane*> panes;
    const char* hosts[] = {"ftp.example.com", "files.example.org", "s3.example.net", "dav.example.com"};
    for (int i = 0; i < n; i++) {
        // Folders count from 1 while the four hosts repeat, so the fifth pane is folder5 on
        // ftp.example.com again. The name test relies on the first pane's URL being the one built
        // here.
        std::string url = std::string("ftp://") + hosts[i % 4] + "/pub/folder" + std::to_string(i + 1) + "/";
        std::string title = "folder" + std::to_string(i + 1) + " on " + hosts[i % 4];
        TestPane* pane = NewTestPane(url.c_str(), title.c_str());
        pane->AddBrowser({url + "readme.txt", url + "archive.tar.gz", url + "images/"});
        panes.push_back(pane);
    }
    VarnlodeWindow* window = NewWindowWith(panes);
    if (window != nullptr) {
        // A Rect runs top, left, bottom, right, so the content is 720 wide and 420 high. The fixed
        // size keeps pictures comparable between runs.
        Rect bounds{80, 80, 500, 800};
        SetWindowBounds(window->GetWindowRef(), kWindowContentRgn, &bounds);
        SettlePostedEvents();
    }
    return window;
}

std::string SaveAtRatioTwo(WindowRef window, const char* name) {
    QWidget* widget = WindowWidgetOf(window);
    // The pixmap has twice the pixels each way, and its ratio of 2 lets the widget draw in its own
    // coordinates: 720 points fill 1440 pixels.
    QPixmap pixmap(widget->size() * 2);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap has undefined contents, so it is filled before the widget draws over it.
    pixmap.fill(Qt::white);
    widget->render(&pixmap);
    // This call supplies the path, and its picture is then overwritten by the one of double size.
    // A failed save gives an empty string as well, so callers have one check for both failures.
    std::string path = SaveWidgetPicture(widget, name);
    if (!path.empty() && !pixmap.save(QString::fromStdString(path)))
        return std::string();
    return path;
}

class MainWindowScreens : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        UseTestAppearance();
        // With this preference off, the tab bar shows only when there is more than one tab, which
        // the first test expects.
        SetPrefBoolean(String255("DEFAULT"), String255("AlwaysShowTabs"), false);
    }
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        UseTestAppearance();
        // The count is taken after the windows are closed, since an open window still holds its
        // panes.
        EXPECT_EQ(TestPane::Live(), 0);
    }
};

TEST_F(MainWindowScreens, OneTabAndEightLightDarkAndRatioTwo) {
    for (int tabs : {1, 8}) {
        VarnlodeWindow* window = WindowOfTabs(tabs);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(TabViewIsTabBarVisible(window->GetTabView()), tabs > 1);
        // The tabs begin right under the toolbar: no room is kept for the
        // hidden bookmarks bar, and nothing hides under the toolbar.
        QWidget* top = WindowWidgetOf(window->GetWindowRef());
        QToolBar* toolbar = top->findChild<QToolBar*>();
        ASSERT_NE(toolbar, nullptr);
        // Both edges are mapped to the top widget's coordinates before they are compared. If the
        // toolbar ends at 52, the tabs may begin anywhere from 52 to 56.
        int below = toolbar->mapTo(top, QPoint(0, toolbar->height())).y();
        int tabsTop = ControlWidgetOf(window->GetTabView())->mapTo(top, QPoint(0, 0)).y();
        EXPECT_GE(tabsTop, below);
        EXPECT_LE(tabsTop, below + 4);
        // Gives "main-window-1-tab" and "main-window-8-tabs", so the two rounds do not overwrite
        // each other's pictures.
        std::string stem = "main-window-" + std::to_string(tabs) + "-tab" + (tabs > 1 ? "s" : "");
        std::string light = SaveWindowPicture(window->GetWindowRef(), (stem + "-light").c_str());
        ASSERT_FALSE(light.empty());
        QApplication::setPalette(DarkPalette());
        // The palette change reaches the widgets through events, which must be handled before the
        // picture is taken.
        SettlePostedEvents();
        std::string dark = SaveWindowPicture(window->GetWindowRef(), (stem + "-dark").c_str());
        ASSERT_FALSE(dark.empty());
        // Shows that the dark palette really reached the window. Both images are read back from
        // their files, so the comparison covers what was saved.
        EXPECT_LT(Lightness(QImage(QString::fromStdString(dark))),
                  Lightness(QImage(QString::fromStdString(light))));
        // Without this the double-size picture, and the light one of the next round, would come
        // out dark.
        UseTestAppearance();
        SettlePostedEvents();
        std::string two = SaveAtRatioTwo(window->GetWindowRef(), (stem + "-ratio-2").c_str());
        ASSERT_FALSE(two.empty());
        // An image loaded from a file counts real pixels, whereas the widget's width is in logical
        // ones, hence the factor of 2.
        EXPECT_EQ(QImage(QString::fromStdString(two)).width(),
                  WindowWidgetOf(window->GetWindowRef())->width() * 2);
        // The window goes before the next round, so that eight tabs are not tested beside a
        // leftover window.
        window->Destroy();
        SettlePostedEvents();
        FlushDeferredReleases();
    }
}

TEST_F(MainWindowScreens, EveryButtonAndFieldHasAName) {
    VarnlodeWindow* window = WindowOfTabs(2);
    ASSERT_NE(window, nullptr);
    QWidget* top = WindowWidgetOf(window->GetWindowRef());
    // What a screen reader walks: every button, tab and field has a name.
    int buttons = 0, tabs = 0, fields = 0;
    // A std::function, because the lambda calls itself for the children.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        // An invisible node is left out with everything below it: a screen reader does not reach
        // it, so it needs no name.
        if (node == nullptr || node->state().invisible)
            return;
        QAccessible::Role role = node->role();
        std::string name = node->text(QAccessible::Name).toStdString();
        if (role == QAccessible::PushButton || role == QAccessible::Button || role == QAccessible::PageTab ||
            role == QAccessible::EditableText) {
            (role == QAccessible::PageTab ? tabs : role == QAccessible::EditableText ? fields : buttons)++;
            EXPECT_FALSE(name.empty()) << "role " << role;
        }
        // Children are visited whatever the node's role, since the controls sit inside containers
        // that are not counted themselves.
        for (int i = 0; i < node->childCount(); i++)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(top));
    // Buttons and fields have only a lower bound, so adding one does not break the test. The tabs
    // must match the two panes exactly.
    EXPECT_GE(buttons, 3);
    EXPECT_EQ(tabs, 2);
    EXPECT_GE(fields, 1);
    // The address field, showing the selected pane's place.
    ASSERT_NE(top->findChild<QLineEdit*>(), nullptr);
    // The search returns the first line edit it finds, so this holds only while that is the
    // address field and the first tab is selected.
    EXPECT_EQ(top->findChild<QLineEdit*>()->text().toStdString(), "ftp://ftp.example.com/pub/folder1/");
}

} // namespace
