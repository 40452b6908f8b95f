// The editor as the program first shows it: in a main window of the default
// size with the sidebar beside it.
#include "editors/BookmarkInputView.h"

#include "browser/BrowserTestSupport.h"
#include "browser/SidebarModel.h"
#include "editors/BIAuthenticationView.h"
#include "editors/BIServerView.h"
#include "model/Preferences.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void RegisterEditorAndSidebar() {
    RegisterBookmarkInputStartup();
    RegisterSidebarStartup();
}

class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows(RegisterEditorAndSidebar));
        UseTestAppearance();
    }
    void TearDown() override {
        for (BookmarkInputView* pane : panes)
            ReleaseMyHIView(pane);
        bwtest::CloseAllMainWindows();
    }
    BookmarkInputView* Open(ProtocolKind protocol, ActionKind action) {
        BookmarkInputView* pane = nullptr;
        EXPECT_EQ(NewBookmarkInputView(nullptr, protocol, action, pane), noErr);
        if (pane == nullptr)
            return nullptr;
        panes.push_back(pane);
        return bwtest::ShowInNewWindow(pane) != nullptr ? pane : nullptr;
    }
    std::vector<BookmarkInputView*> panes;
};

// The controls of the form that the user must reach: fields, lists and
// buttons that show.
std::vector<QWidget*> FormControls(QScrollArea* area) {
    std::vector<QWidget*> found;
    for (QWidget* w : area->widget()->findChildren<QWidget*>())
        if (w->isVisible() &&
            (qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QComboBox*>(w) != nullptr ||
             qobject_cast<QAbstractButton*>(w) != nullptr))
            found.push_back(w);
    return found;
}

// At the window's default size, beside the sidebar at its own width and at
// a wide one (a long place name, or one the user dragged), the card fits the
// pane's width: nothing needs the horizontal scroll bar, and the connection
// form, the one most opened, shows whole.
TEST_F(EditorWindow, TheCardFitsThePaneOfAWindowOfTheDefaultSize) {
    struct Case {
        ProtocolKind protocol;
        ActionKind action;
        SInt32 sidebarWidth; // 0: the rows' own width
        bool whole;          // every control shows without scrolling at all
        const char* picture;
    } cases[] = {
        {kProtocolSFTP, kActionLI, 0, true, "bookmark-editor-default-window"},
        {kProtocolSFTP, kActionLI, 330, true, "bookmark-editor-wide-sidebar"},
        {kProtocolSFTP, kActionMB, 330, false, nullptr},
        {kProtocolHTTPS, kActionDW, 330, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + " beside a sidebar of " + std::to_string(c.sidebarWidth));
        SetPrefInteger(String255("DEFAULT"), String255("SidebarWidth"), c.sidebarWidth);
        BookmarkInputView* pane = Open(c.protocol, c.action);
        ASSERT_NE(pane, nullptr);
        QWidget* window = WindowWidgetOf(HIViewGetWindow(pane->GetView()));
        ASSERT_NE(window, nullptr);
        auto* area = window->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        if (c.sidebarWidth != 0) {
            EXPECT_LT(area->width(), 580) << "narrower than the card with its widest margins";
        }
        EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0)
            << area->widget()->width() << " wide in a pane of " << area->viewport()->width();
        const std::vector<QWidget*> controls = FormControls(area);
        EXPECT_GE(controls.size(), 3u);
        const QRect visible = area->viewport()->rect();
        for (QWidget* w : controls) {
            const QRect r(w->mapTo(area->viewport(), QPoint()), w->size());
            EXPECT_GE(r.left(), visible.left()) << w->metaObject()->className();
            EXPECT_LE(r.right(), visible.right()) << w->metaObject()->className();
            if (c.whole) {
                EXPECT_LE(r.bottom(), visible.bottom()) << w->metaObject()->className();
            }
        }
        if (c.picture != nullptr) {
            SaveWidgetPictures(window, c.picture);
            UseTestDarkPalette();
            SaveWidgetPicture(window, (std::string(c.picture) + "-dark").c_str());
            UseTestAppearance();
        }
        ReleaseMyHIView(pane);
        panes.clear();
        bwtest::CloseAllMainWindows();
    }
    SetPrefInteger(String255("DEFAULT"), String255("SidebarWidth"), 0);
}

} // namespace
