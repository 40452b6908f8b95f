// The bookmarks bar in a main window: its buttons in title order, what fits
// and what the chevron lists, titles empty, long or on several lines, the
// Bonjour button, opening by a click, a button dragged onto a folder button,
// deleting with the question, drops that are no URL, what screen readers
// hear, and pictures of the bar and of the Bookmarks menu.
#include "browser/BookmarksBar.h"

#include "app/BookmarkMenus.h"
#include "browser/BrowserTestSupport.h"
#include "core/MyStrings.h"
#include "model/BookmarkNotifications.h"
#include "model/BookmarkTreeTestSupport.h"
#include "model/OpenBehaviour.h"
#include "toolkit/MyDragHelpers.h"
#include "windows/BookmarkPasteboard.h"
#include "windows/PreferencesView.h"

#include <QAccessible>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vltest::AddAnnounced;
using vltest::NewBookmarkFolder;
using vltest::NewTitledBookmark;

std::string Text(CFStringRef s) {
    if (s == nullptr)
        return "(nil)";
    SafeStr<4096> text;
    CFStringToPascalString(s, text);
    return text.Str();
}

std::string Title(CFDictionaryRef bookmark) {
    CFStringRef t = BookmarkGetTitle(bookmark);
    std::string text = Text(t);
    SafeCFRelease(t);
    return text;
}

std::vector<std::string> Titles(BookmarksBarControl* bar, SInt32 first = 1, SInt32 last = -1) {
    std::vector<std::string> titles;
    if (last < 0)
        last = bar->CountItems();
    for (SInt32 n = first; n <= last; n++) {
        CFStringRef t = CopyBookmarksBarItemTitle(bar->GetItem(n));
        titles.push_back(Text(t));
        SafeCFRelease(t);
    }
    return titles;
}

std::vector<std::string> ChildTitles(CFDictionaryRef folder) {
    std::vector<std::string> titles;
    CFArrayRef children = BookmarkGetChildren(folder);
    for (CFIndex i = 0; children != nullptr && i < CFArrayGetCount(children); i++)
        titles.push_back(Title(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i))));
    return titles;
}

std::vector<std::string> MenuTexts(MenuRef menu) {
    std::vector<std::string> texts;
    for (MenuItemIndex i = 1; i <= CountMenuItems(menu); i++) {
        CFStringRef t = nullptr;
        CopyMenuItemTextAsCFString(menu, i, &t);
        texts.push_back(Text(t));
        SafeCFRelease(t);
    }
    return texts;
}

std::vector<std::string> gOpened;

SInt16 RecordOpen(BookmarkRecord bookmark, Boolean newTab, Boolean newWindow, Boolean, void*) {
    gOpened.push_back(Title(bookmark) + (newTab ? " tab" : "") + (newWindow ? " window" : ""));
    return -1;
}

CFArrayRef RecordOpenMany(CFArrayRef bookmarks, Boolean, Boolean, Boolean, void*) {
    std::string all = "all:";
    for (CFIndex i = 0; i < CFArrayGetCount(bookmarks); i++)
        all += " " + Title(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(bookmarks, i)));
    gOpened.push_back(all);
    return CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
}

// Mouse input as the desktop delivers it.
void Mouse(QEvent::Type type, QWidget* widget, QPoint local) {
    QMouseEvent e(type, QPointF(local), QPointF(widget->mapToGlobal(local)),
                  type == QEvent::MouseButtonRelease ? Qt::LeftButton : Qt::NoButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &e);
}

class BookmarksBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        SetPrefBoolean(String255("DEFAULT"), String255("VarnlodeWindowShowBookmarksBar"), true);
        SetPrefBoolean(String255("DEFAULT"), String255("IncludeRendezvousInBookmarksBar"), false);
        BookmarksBarPreferencesChanged();
        Empty(GetBookmarksBarCollection());
        Empty(GetBookmarksCollection());
        OpenBookmarkHook = RecordOpen;
        OpenBookmarksHook = RecordOpenMany;
        gOpened.clear();
        window = bwtest::NewWindowWith({bwtest::NewTestPane("ftp://example.com/", "pane")});
        ASSERT_NE(window, nullptr);
        barView = window->GetControl(kBookmarksBarID);
        bar = GetBookmarksBar(barView);
        ASSERT_NE(bar, nullptr);
        widget = ControlWidgetOf(barView);
        ASSERT_NE(widget, nullptr);
        SettlePostedEvents();
    }
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        Empty(GetBookmarksBarCollection());
        Empty(GetBookmarksCollection());
        OpenBookmarkHook = nullptr;
        OpenBookmarksHook = nullptr;
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
    }
    static void Empty(BookmarkRecord folder) {
        BookmarkRemoveAllChildren(folder);
        PostBookmarkWasDeleted(folder, folder);
    }
    void SetBarWidth(CGFloat width) {
        HIRect frame{};
        HIViewGetFrame(barView, &frame);
        frame.size.width = width;
        HIViewSetFrame(barView, &frame);
    }
    QPoint Centre(SInt32 n) {
        CGRect button, title, arrow;
        bar->GetItemRects(n, button, title, arrow);
        return QPoint(int(button.origin.x + button.size.width / 2),
                      int(button.origin.y + button.size.height / 2));
    }
    // Past the last button on the bar.
    int RightEdge() {
        CGRect button, title, arrow;
        bar->GetItemRects(bar->GetVisibleCount(), button, title, arrow);
        return int(button.origin.x + button.size.width);
    }
    // Where button n ends.
    CGFloat End(SInt32 n) {
        CGRect button, title, arrow;
        bar->GetItemRects(n, button, title, arrow);
        return button.origin.x + button.size.width;
    }
    // The width that shows the first n buttons and the chevron after them.
    CGFloat Showing(SInt32 n) { return End(n) + 1 + bar->GetOverflowButtonRect().size.width + 4; }

    VarnlodeWindow* window = nullptr;
    HIViewRef barView = nullptr;
    BookmarksBarControl* bar = nullptr;
    QWidget* widget = nullptr;
};

TEST_F(BookmarksBarTest, ButtonsFollowTheCollectionInTitleOrder) {
    EXPECT_EQ(bar->CountItems(), 0);
    EXPECT_EQ(bar->GetVisibleCount(), 0);
    EXPECT_EQ(bar->CountTrackingAreas(), 0);
    EXPECT_FALSE(bar->HasBonjourTrackingArea());
    for (const char* t : {"Site 10", "beta", "Site 2", "Alpha"})
        AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark(t));
    BookmarkRecord folder = AddAnnounced(GetBookmarksBarCollection(), NewBookmarkFolder("Work"));
    EXPECT_EQ(Titles(bar), (std::vector<std::string>{"Alpha", "beta", "Site 2", "Site 10", "Work"}));
    EXPECT_EQ(bar->GetVisibleCount(), 5);
    EXPECT_EQ(bar->CountTrackingAreas(), 5);
    // A change inside a folder on the bar leaves the bar as it is; renaming a
    // button's bookmark sorts it again.
    AddAnnounced(folder, NewTitledBookmark("aaa inside"));
    EXPECT_EQ(bar->CountItems(), 5);
    BookmarkRecord beta = GetBookmarksBarItemBookmark(bar->GetItem(2));
    BookmarkSetTitle(beta, CFSTR("zeta"));
    PostBookmarkDidChange(GetBookmarksBarCollection(), beta);
    EXPECT_EQ(Titles(bar), (std::vector<std::string>{"Alpha", "Site 2", "Site 10", "Work", "zeta"}));
    // A folder button is wider than a bookmark's by its arrow.
    CGRect button, title, arrow;
    bar->GetItemRects(4, button, title, arrow);
    EXPECT_EQ(button.size.width, 16 + GetBookmarksBarItemWidth(bar->GetItem(4)) + 2 + arrow.size.width);
    EXPECT_GT(arrow.size.width, 0);
    bar->GetItemRects(1, button, title, arrow);
    EXPECT_EQ(button.size.width, 16 + GetBookmarksBarItemWidth(bar->GetItem(1)));
    EXPECT_EQ(arrow.size.width, 0);
    EXPECT_EQ(button.size.height, 16);
    EXPECT_EQ(button.origin.x, 4);
}

// What fits is counted where the buttons are drawn, gaps included, up to
// the bar's width less 4; once some do not fit, the buttons shown leave the
// chevron its room, so that it covers none of them and takes no button's
// click.
TEST_F(BookmarksBarTest, ButtonsThatDoNotFitGoToTheChevronWhichCoversNone) {
    for (int i = 1; i <= 6; i++)
        AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Server " + std::to_string(i)));
    BookmarkRecord folder = AddAnnounced(GetBookmarksBarCollection(), NewBookmarkFolder("Zoo"));
    AddAnnounced(folder, NewTitledBookmark("b"));
    AddAnnounced(folder, NewTitledBookmark("a"));
    AddAnnounced(GetBookmarksBarCollection(), NewBookmarkFolder("Zzz empty"));
    SetBarWidth(2000);
    ASSERT_EQ(bar->GetVisibleCount(), 8);
    struct Case {
        CGFloat width;
        SInt32 visible;
    } cases[] = {
        {End(8) + 4, 8},     // all fit exactly: no chevron
        {End(8) + 3, 7},     // the last one goes, the chevron takes its place
        {Showing(6), 6},     // six and the chevron just fit
        {Showing(6) - 1, 5}, // a point less: the sixth goes too
        {Showing(3), 3},     {20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        SetBarWidth(c.width);
        EXPECT_EQ(bar->GetVisibleCount(), c.visible);
        EXPECT_EQ(bar->CountTrackingAreas(), c.visible);
        if (c.visible == 8)
            continue;
        const CGRect chevron = bar->GetOverflowButtonRect();
        if (c.visible > 0) {
            EXPECT_LT(End(c.visible), chevron.origin.x) << "the chevron covers the last button";
        }
        ControlPartCode part = 0;
        HIPoint inChevron{chevron.origin.x + chevron.size.width / 2,
                          chevron.origin.y + chevron.size.height / 2};
        EXPECT_EQ(bar->HitTest(inChevron, part), noErr);
        EXPECT_EQ(part, kBookmarksBarOverflowPart);
        if (c.visible > 0) {
            // The last button's right end is its own.
            HIPoint lastEnd{End(c.visible) - 1, inChevron.y};
            EXPECT_EQ(bar->HitTest(lastEnd, part), noErr);
            EXPECT_EQ(part, ControlPartCode(kBookmarksBarFirstItemPart + c.visible - 1));
        }
    }
    // The chevron lists exactly the buttons after the last visible one,
    // folders with their bookmarks one level deep.
    SetBarWidth(Showing(5));
    ASSERT_EQ(bar->GetVisibleCount(), 5);
    MenuRef menu = bar->NewOverflowMenu();
    EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"Server 6", "Zoo", "Zzz empty"}));
    MenuRef zoo = GetMenuItemHierarchicalMenu(menu, 2);
    ASSERT_NE(zoo, nullptr);
    EXPECT_EQ(MenuTexts(zoo), (std::vector<std::string>{"a", "b"}));
    MenuRef empty = GetMenuItemHierarchicalMenu(menu, 3);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(MenuTexts(empty), (std::vector<std::string>{"Empty"}));
    EXPECT_FALSE(IsMenuItemEnabled(empty, 1));
    // Choosing an item of the chevron's menu opens it in the bar's window.
    HICommandExtended command{};
    command.attributes = kHICommandFromMenu;
    command.commandID = kBarMenuItemCommand;
    command.source.menu.menuRef = menu;
    command.source.menu.menuItemIndex = 1;
    EXPECT_TRUE(BookmarksBarProcessCommand(barView, command, 0, 0));
    command.source.menu.menuRef = zoo;
    command.source.menu.menuItemIndex = 2;
    EXPECT_TRUE(BookmarksBarProcessCommand(barView, command, 0, 0));
    EXPECT_EQ(gOpened, (std::vector<std::string>{"Server 6", "b"}));
    ReleaseMenu(menu);
}

TEST_F(BookmarksBarTest, TitlesEmptyLongOrOnSeveralLines) {
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark(""));
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("one\ntwo\r\nthree"));
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("x" + std::string(4094, 'W') + "y"));
    ASSERT_EQ(bar->CountItems(), 3);
    EXPECT_EQ(GetBookmarksBarItemWidth(bar->GetItem(1)), 0);
    CGRect button, title, arrow;
    bar->GetItemRects(1, button, title, arrow);
    EXPECT_EQ(button.size.width, 16);
    EXPECT_EQ(Titles(bar, 2, 2), std::vector<std::string>{"one two  three"});
    std::string shortened = Titles(bar, 3, 3)[0];
    EXPECT_LE(GetBookmarksBarItemWidth(bar->GetItem(3)), kBookmarksBarMaxTitleWidth);
    EXPECT_GT(GetBookmarksBarItemWidth(bar->GetItem(3)), kBookmarksBarMaxTitleWidth - 30);
    EXPECT_EQ(shortened.front(), 'x');
    EXPECT_EQ(shortened.back(), 'y');
    EXPECT_NE(shortened.find("\xE2\x80\xA6"), std::string::npos); // the ellipsis, in the middle
    EXPECT_LT(shortened.size(), 200u);
}

TEST_F(BookmarksBarTest, BonjourButtonComesAndGoesWithItsPreference) {
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Alpha"));
    CGRect before, title, arrow;
    bar->GetItemRects(1, before, title, arrow);
    SetPrefBoolean(String255("DEFAULT"), String255("IncludeRendezvousInBookmarksBar"), true);
    ASSERT_NE(BookmarksBarPrefsChangedHook, nullptr);
    BookmarksBarPrefsChangedHook();
    EXPECT_TRUE(bar->HasBonjourTrackingArea());
    CGRect bonjour, after;
    bar->GetBonjourButtonRects(bonjour, title, arrow);
    EXPECT_GT(arrow.size.width, 0);
    bar->GetItemRects(1, after, title, arrow);
    EXPECT_EQ(bonjour.origin.x, 4);
    EXPECT_EQ(after.origin.x, 4 + bonjour.size.width + 1);
    ControlPartCode part = 0;
    EXPECT_EQ(bar->HitTest(HIPoint{bonjour.origin.x + 2, bonjour.origin.y + 4}, part), noErr);
    EXPECT_EQ(part, kBookmarksBarBonjourPart);
    SetPrefBoolean(String255("DEFAULT"), String255("IncludeRendezvousInBookmarksBar"), false);
    BookmarksBarPrefsChangedHook();
    EXPECT_FALSE(bar->HasBonjourTrackingArea());
    bar->GetItemRects(1, after, title, arrow);
    EXPECT_EQ(after.origin.x, before.origin.x);
}

// The preferences' bookmarks-bar boxes call their hook, which the bar's
// registration fills: an open bar shows the change at once.
TEST_F(BookmarksBarTest, ThePreferencesBoxesRefreshOpenBarsAtOnce) {
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Alpha"));
    ASSERT_NE(RefreshBookmarksBarsHook, nullptr);
    for (const bool on : {true, false, true}) {
        SetPrefBoolean(String255("DEFAULT"), String255("IncludeRendezvousInBookmarksBar"), on);
        RefreshBookmarksBarsHook();
        EXPECT_EQ(bar->HasBonjourTrackingArea(), on);
    }
    SetPrefBoolean(String255("DEFAULT"), String255("IncludeRendezvousInBookmarksBar"), false);
    RefreshBookmarksBarsHook();
}

TEST_F(BookmarksBarTest, AClickOpensAButtonAndAFolderPopsUpItsMenu) {
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Alpha"));
    BookmarkRecord folder = AddAnnounced(GetBookmarksBarCollection(), NewBookmarkFolder("Work"));
    AddAnnounced(folder, NewTitledBookmark("deploy"));
    AddAnnounced(folder, NewTitledBookmark("build"));
    SettlePostedEvents();
    // A press and a release on the same button opens it.
    auto done = RunLater({[&] { Mouse(QEvent::MouseButtonRelease, widget, Centre(1)); }});
    Mouse(QEvent::MouseButtonPress, widget, Centre(1));
    EXPECT_TRUE(FinishRunLater(done));
    SettlePostedEvents();
    EXPECT_EQ(gOpened, std::vector<std::string>{"Alpha"});
    // A folder pops up its bookmarks, then "Open in Tabs".
    std::vector<std::string> shown;
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* menu = qobject_cast<QMenu*>(waiting);
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions())
            shown.push_back(a->isSeparator() ? "-" : a->text().remove('&').toStdString());
        menu->close();
    });
    Mouse(QEvent::MouseButtonPress, widget, Centre(2));
    Mouse(QEvent::MouseButtonRelease, widget, Centre(2));
    SettlePostedEvents();
    EXPECT_EQ(shown, (std::vector<std::string>{"build", "deploy", "-", "Open in Tabs"}));
    EXPECT_EQ(bar->CountTrackingAreas(), 2) << "the areas come back after the menu";
    // The Command key opens the folder's bookmarks together.
    gOpened.clear();
    EXPECT_EQ(bar->Hit(ControlPartCode(102), cmdKey), noErr);
    EXPECT_EQ(gOpened, std::vector<std::string>{"all: build deploy"});
}

// A button pressed and moved starts a drag, not an opening. The bar keeps
// its buttons in title order, so a button let go over its own bar (even on
// a folder button) changes nothing: whether the bar takes a drag is decided
// as it enters, against the collection the button already is in.
TEST_F(BookmarksBarTest, AButtonDraggedOverItsOwnBarChangesNothing) {
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Alpha"));
    BookmarkRecord folder = AddAnnounced(GetBookmarksBarCollection(), NewBookmarkFolder("Work"));
    SettlePostedEvents();
    QPoint from = Centre(1), to = Centre(2);
    auto done = RunLater({[&] { Mouse(QEvent::MouseMove, widget, from + QPoint(8, 0)); },
                          [&] { Mouse(QEvent::MouseMove, widget, to); },
                          [&] { Mouse(QEvent::MouseButtonRelease, widget, to); }},
                         30);
    Mouse(QEvent::MouseButtonPress, widget, from);
    EXPECT_TRUE(FinishRunLater(done));
    SettlePostedEvents();
    EXPECT_TRUE(gOpened.empty()) << "a drag opens nothing";
    EXPECT_TRUE(ChildTitles(folder).empty());
    EXPECT_EQ(Titles(bar), (std::vector<std::string>{"Alpha", "Work"}));
}

// A bookmark dragged from another collection onto a folder button goes into
// that folder; onto the bar between buttons, into the bar; the bar's file on
// disk follows.
TEST_F(BookmarksBarTest, BookmarksDraggedFromAnotherCollectionLandWhereDropped) {
    BookmarkRecord folder = AddAnnounced(GetBookmarksBarCollection(), NewBookmarkFolder("Work"));
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Zulu"));
    BookmarkRecord collection = GetBookmarksCollection();
    BookmarkRecord first = AddAnnounced(collection, NewTitledBookmark("first"));
    BookmarkRecord second = AddAnnounced(collection, NewTitledBookmark("second"));
    SettlePostedEvents();
    struct Case {
        BookmarkRecord dragged;
        QPoint at;
    } cases[] = {{first, Centre(1)}, {second, QPoint(RightEdge() + 30, Centre(1).y())}};
    for (const Case& c : cases) {
        DragRef drag = nullptr;
        ASSERT_EQ(NewDrag(&drag), noErr);
        ASSERT_EQ(PutBookmarkReferencesOnDragPasteboard(drag, PasteboardItemID(1), collection, c.dragged),
                  noErr);
        ASSERT_EQ(PutBookmarksOnDragPasteboard(drag, PasteboardItemID(1), c.dragged), noErr);
        AnswerNextWait([&](QWidget*, WindowRef) {
            Mouse(QEvent::MouseMove, widget, c.at - QPoint(2, 0));
            Mouse(QEvent::MouseMove, widget, c.at);
            Mouse(QEvent::MouseButtonRelease, widget, c.at);
        });
        QPoint global = widget->mapToGlobal(c.at);
        EventRecord down{mouseDown, 0, 0, {SInt16(global.y()), SInt16(global.x())}, 0};
        EXPECT_EQ(TrackDrag(drag, &down, nullptr), noErr);
        DisposeDrag(drag);
        SettlePostedEvents();
    }
    EXPECT_EQ(ChildTitles(folder), std::vector<std::string>{"first"});
    EXPECT_EQ(Titles(bar), (std::vector<std::string>{"second", "Work", "Zulu"}));
    EXPECT_TRUE(ChildTitles(collection).empty());
    std::ifstream file(std::string(getenv("XDG_DATA_HOME")) + "/Varnlode/Bookmarks Bar.plist");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("first"), std::string::npos);
    EXPECT_NE(text.str().find("second"), std::string::npos);
}

// Drops: a URL joins the bar; text that is no URL is refused at the door.
TEST_F(BookmarksBarTest, DropsOfURLsJoinAndOtherTextIsRefused) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"ftp://dropped.example.org/pub/", true},
        {"just some words", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DragRef drag = nullptr;
        ASSERT_EQ(NewDrag(&drag), noErr);
        CFStringRef text = CFStringCreateWithCString(nullptr, c.text, kCFStringEncodingUTF8);
        PasteboardRef pasteboard = nullptr;
        GetDragPasteboard(drag, &pasteboard);
        PutPlainText(pasteboard, PasteboardItemID(1), text);
        CFRelease(text);
        SInt32 before = bar->CountItems();
        EXPECT_EQ(bar->DragEnter(drag), c.accepted);
        bar->DragWithin(drag);
        bar->DragReceive(drag);
        EXPECT_EQ(bar->CountItems(), before + (c.accepted ? 1 : 0));
        DisposeDrag(drag);
    }
}

// Deleting from the bar asks first; a cancelled question deletes nothing and
// a folder goes with what it holds only when the answer is Delete.
TEST_F(BookmarksBarTest, DeleteAsksFirst) {
    BookmarkRecord folder = AddAnnounced(GetBookmarksBarCollection(), NewBookmarkFolder("Work"));
    AddAnnounced(folder, NewTitledBookmark("inside"));
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Alpha"));
    std::string asked;
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        asked = box->text().toStdString();
        box->reject();
    });
    EXPECT_FALSE(bar->DeleteItem(2));
    EXPECT_NE(asked.find("“Work” and every bookmark in it"), std::string::npos) << asked;
    EXPECT_EQ(Titles(bar), (std::vector<std::string>{"Alpha", "Work"}));
    // Through the contextual menu: Delete… on the folder, then the answer.
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* menu = qobject_cast<QMenu*>(waiting);
        ASSERT_NE(menu, nullptr);
        std::string enabled;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                enabled += a->isEnabled() ? "x" : ".";
        // Open, New Tab, New Window, Copy, Edit, Delete, Show All: a folder
        // takes only the new tab, the delete and the collection.
        EXPECT_EQ(enabled, ".x...xx");
        for (QAction* a : menu->actions())
            if (a->text().remove('&').startsWith("Delete"))
                a->trigger();
        menu->close();
    });
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(SaveWidgetPictures(box, "bookmarks-bar-delete-question").empty());
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text().remove('&').toStdString(), "Delete");
        box->defaultButton()->click();
    });
    SelectWindow(window->GetWindowRef());
    SettlePostedEvents();
    EXPECT_EQ(bar->ContextualMenuClick(HIPoint{CGFloat(Centre(2).x()), CGFloat(Centre(2).y())}), noErr);
    SettlePostedEvents();
    EXPECT_EQ(Titles(bar), std::vector<std::string>{"Alpha"});
    // The collection's file lost the folder and what it held.
    std::ifstream file(std::string(getenv("XDG_DATA_HOME")) + "/Varnlode/Bookmarks Bar.plist");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("Alpha"), std::string::npos);
    EXPECT_EQ(text.str().find("inside"), std::string::npos);
}

// The contextual menu's commands on a bookmark button: each opens it where
// it says, or copies it.
TEST_F(BookmarksBarTest, ContextualCommandsActOnTheClickedButton) {
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Alpha", "fLI ftp://alpha.example/pub/"));
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Beta"));
    SelectWindow(window->GetWindowRef());
    SettlePostedEvents();
    struct Case {
        const char* item;
        std::vector<std::string> opened;
        std::string clipboard;
    } cases[] = {
        {"Open", {"Alpha"}, ""},
        {"Open in New Tab", {"Alpha tab"}, ""},
        {"Open in New Window", {"Alpha window"}, ""},
        {"Copy", {}, "ftp://alpha.example/pub/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        gOpened.clear();
        bwtest::SetClipboardText("");
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            auto* menu = qobject_cast<QMenu*>(waiting);
            ASSERT_NE(menu, nullptr);
            for (QAction* a : menu->actions())
                if (a->text().remove('&') == c.item)
                    a->trigger();
            menu->close();
        });
        EXPECT_EQ(bar->ContextualMenuClick(HIPoint{CGFloat(Centre(1).x()), CGFloat(Centre(1).y())}), noErr);
        SettlePostedEvents();
        EXPECT_EQ(gOpened, c.opened);
        EXPECT_EQ(bwtest::ClipboardText(), c.clipboard);
    }
    // Outside the buttons there is no menu, and with no menu up the
    // commands that act on a button do nothing.
    gOpened.clear();
    EXPECT_EQ(bar->ContextualMenuClick(HIPoint{CGFloat(RightEdge() + 40), CGFloat(Centre(1).y())}), noErr);
    HICommandExtended open{};
    open.commandID = kBarOpenCommand;
    EXPECT_TRUE(BookmarksBarProcessCommand(barView, open, 0, 0));
    EXPECT_TRUE(gOpened.empty());
}

// Tab enters the bar, the arrows go from button to button and on to the
// chevron, and Return does what a click does.
TEST_F(BookmarksBarTest, TheKeyboardReachesEveryButton) {
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Alpha"));
    AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Beta"));
    BookmarkRecord folder = AddAnnounced(GetBookmarksBarCollection(), NewBookmarkFolder("Work"));
    AddAnnounced(folder, NewTitledBookmark("inside"));
    SetBarWidth(Showing(2));
    ASSERT_EQ(bar->GetVisibleCount(), 2);
    SelectWindow(window->GetWindowRef());
    // Under a window manager the activation comes later and may give the
    // bar the focus on its own: the test starts from no focus once the
    // window is active, so the next part is the first.
    EXPECT_TRUE(QTest::qWaitForWindowActive(widget->window(), 10000));
    SettlePostedEvents();
    ClearKeyboardFocus(window->GetWindowRef());
    SettlePostedEvents();
    SetKeyboardFocus(window->GetWindowRef(), barView, kControlFocusNextPart);
    ControlPartCode part = 0;
    HIViewGetFocusPart(barView, &part);
    // Return on another part than meant would open a menu no answer waits
    // for: the test stops here instead.
    ASSERT_EQ(part, 101);
    QTest::keyClick(widget, Qt::Key_Right);
    HIViewGetFocusPart(barView, &part);
    ASSERT_EQ(part, 102);
    QTest::keyClick(widget, Qt::Key_Return);
    SettlePostedEvents();
    EXPECT_EQ(gOpened, std::vector<std::string>{"Beta"});
    QTest::keyClick(widget, Qt::Key_Right);
    HIViewGetFocusPart(barView, &part);
    ASSERT_EQ(part, kBookmarksBarOverflowPart);
    std::vector<std::string> shown;
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* menu = qobject_cast<QMenu*>(waiting);
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions())
            shown.push_back(a->text().remove('&').toStdString());
        menu->close();
    });
    QTest::keyClick(widget, Qt::Key_Return);
    SettlePostedEvents();
    EXPECT_EQ(shown, std::vector<std::string>{"Work"});
}

// What the bar shows comes back from the collection's file when the
// program starts again: the same buttons in the same order, a deleted one
// still gone.
TEST_F(BookmarksBarTest, TheBarComesBackFromItsFileAfterARestart) {
    for (const char* t : {"Server 10", "Server 9", "Gone"})
        AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark(t));
    AddAnnounced(AddAnnounced(GetBookmarksBarCollection(), NewBookmarkFolder("Work")),
                 NewTitledBookmark("inside"));
    AnswerNextWait([](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        box->defaultButton()->click();
    });
    ASSERT_TRUE(bar->DeleteItem(1));
    const std::vector<std::string> shown = Titles(bar);
    EXPECT_EQ(shown, (std::vector<std::string>{"Server 9", "Server 10", "Work"}));
    bwtest::CloseAllMainWindows();
    UnloadCollections();
    SInt32 code = 0;
    ASSERT_EQ(LoadCollections(code), noErr);
    window = bwtest::NewWindowWith({bwtest::NewTestPane("ftp://example.com/", "pane")});
    ASSERT_NE(window, nullptr);
    barView = window->GetControl(kBookmarksBarID);
    bar = GetBookmarksBar(barView);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(Titles(bar), shown);
    EXPECT_EQ(ChildTitles(GetBookmarksBarItemBookmark(bar->GetItem(3))), std::vector<std::string>{"inside"});
}

TEST_F(BookmarksBarTest, ScreenReadersHearEachButton) {
    for (int i = 1; i <= 12; i++)
        AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark("Server " + std::to_string(i)));
    AddAnnounced(GetBookmarksBarCollection(), NewBookmarkFolder("Work"));
    SetBarWidth(Showing(3));
    SettlePostedEvents();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name).toStdString(), "Bookmarks Bar");
    std::vector<std::string> names;
    for (int i = 0; i < face->childCount(); i++)
        if (QAccessibleInterface* part = face->child(i))
            names.push_back(part->text(QAccessible::Name).toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"More Bookmarks", "Server 1", "Server 2", "Server 3"}));
}

// A collection of 10,000 bookmarks: the bar shows what fits and the chevron
// lists the rest.
TEST_F(BookmarksBarTest, TenThousandBookmarks) {
    BookmarkRecord root = GetBookmarksBarCollection();
    for (int i = 1; i <= 10000; i++) {
        BookmarkRecord b = NewTitledBookmark("b" + std::to_string(i));
        BookmarkAppendChild(root, b);
        CFRelease(b);
    }
    PostBookmarkWasAdded(root, root);
    ASSERT_EQ(bar->CountItems(), 10000);
    SInt32 visible = bar->GetVisibleCount();
    EXPECT_GT(visible, 5);
    EXPECT_LT(visible, 100);
    MenuRef menu = bar->NewOverflowMenu();
    ASSERT_EQ(CountMenuItems(menu), 10000 - visible);
    EXPECT_EQ(MenuTexts(menu).back(), "b10000");
    ReleaseMenu(menu);
}

// Pictures of the bar with its chevron, and of the menu bar's Bookmarks
// menu, light, dark and at twice the pixels.
TEST_F(BookmarksBarTest, Pictures) {
    for (const char* t : {"Home server", "Web site", "Backups", "Photos archive", "Printer", "Staging",
                          "Production", "Mirror", "Downloads", "Music", "Videos", "Documents"})
        AddAnnounced(GetBookmarksBarCollection(), NewTitledBookmark(t));
    BookmarkRecord folder = AddAnnounced(GetBookmarksBarCollection(), NewBookmarkFolder("Clients"));
    AddAnnounced(folder, NewTitledBookmark("Acme"));
    AddAnnounced(GetBookmarksCollection(), NewTitledBookmark("Everyday FTP"));
    BookmarkRecord work = AddAnnounced(GetBookmarksCollection(), NewBookmarkFolder("Work"));
    AddAnnounced(work, NewTitledBookmark("deploy"));
    SetPrefBoolean(String255("DEFAULT"), String255("IncludeRendezvousInBookmarksBar"), true);
    BookmarksBarPreferencesChanged();
    SetBarWidth(600);
    SettlePostedEvents();
    ASSERT_LT(bar->GetVisibleCount(), bar->CountItems());
    // The pointer rests on the third button, which shows it.
    QMouseEvent move(QEvent::MouseMove, QPointF(Centre(3)), QPointF(widget->mapToGlobal(Centre(3))),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    SettlePostedEvents();
    EXPECT_EQ(bar->GetHotPart(), 103);
    EXPECT_FALSE(SaveWidgetPictures(widget, "bookmarks-bar-overflow").empty());
    EXPECT_FALSE(SaveWindowPicture(window->GetWindowRef(), "bookmarks-bar-window").empty());
    // As a dark desktop draws it: light text and arrows.
    UseTestDarkPalette();
    widget->update();
    SettlePostedEvents();
    EXPECT_FALSE(SaveWidgetPicture(widget, "bookmarks-bar-overflow-dark-desktop").empty());
    UseTestAppearance();

    MenuRef root = AcquireRootMenu();
    MenuRef menu = nullptr;
    MenuItemIndex index = 0;
    ASSERT_EQ(GetIndMenuItemWithCommandID(root, kBookmarksMenuSeparator, 1, &menu, &index), noErr);
    ASSERT_EQ(PopulateBookmarksMenu(menu), noErr);
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        EXPECT_FALSE(SaveWidgetPictures(waiting, "bookmarks-menu").empty());
        waiting->close();
    });
    ShowPopUpMenu(menu, HIPoint{40, 40});
    ReleaseMenu(root);
}

} // namespace
