/*
 * Drives the bookmark sheet with key presses and clicks against two small collections kept in a
 * temporary data folder. SetUp builds the folders, a parent window and one bookmark anew for each
 * test; Open attaches a sheet to that window, and the tests read its controls back. What a sheet
 * did is then judged from outside it: by the folders' children, the two stored preferences, the
 * saved file and the closings counted by the parent. Posted events are settled between an input
 * and the check of its effect.
 */
#include "toolkit/modelviews/BookmarkAddSheet.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"
#include "HIToolbox/Mnemonics.h"
#include "TestSupport/TestSupport.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/Preferences.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/WindowTestBundle.h"

#include <QAccessible>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The caller owns the record. Add gives that reference up for it, while a test that inserts a
// folder by other means has to release it itself.
BookmarkRecord Folder(const char* title) {
    BookmarkRecord r = NewBookmarkRecord();
    CFStringRef t = CFStringCreateWithCString(nullptr, title, kCFStringEncodingUTF8);
    BookmarkSetTitle(r, t);
    CFRelease(t);
    // A capacity of 0 means no limit, so the empty list can grow as children are added.
    CFMutableArrayRef none = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(r, CFSTR("Children"), none);
    CFRelease(none);
    return r;
}

// Adds the child (released) to the folder and announces it, as every caller
// does; answers the child as it sits in the folder.
CFDictionaryRef Add(BookmarkRecord folder, BookmarkRecord child) {
    BookmarkAppendChild(folder, child);
    PostBookmarkWasAdded(folder, child);
    CFRelease(child);
    CFArrayRef children = BookmarkGetChildren(folder);
    // An append puts the child last, so with two children it is read at index 1. The pointer is
    // borrowed from the array: callers do not release it, and it is good only while the folder
    // holds the child.
    return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, CFArrayGetCount(children) - 1));
}

// The title counts as an owned reference and is released here, whereas the array from
// BookmarkGetChildren is borrowed and left alone.
std::string Title(CFDictionaryRef record) {
    CFStringRef t = BookmarkGetTitle(record);
    std::string text = PascalStringFromCFString(t).Str();
    SafeCFRelease(t);
    return text;
}

// A record without a list of children gives an empty vector, as an empty folder does; the null
// test comes before each count because CFArrayGetCount needs a real array.
std::vector<std::string> ChildTitles(CFDictionaryRef folder) {
    std::vector<std::string> titles;
    CFArrayRef children = BookmarkGetChildren(folder);
    for (CFIndex i = 0; children != nullptr && i < CFArrayGetCount(children); ++i)
        titles.push_back(Title(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i))));
    return titles;
}

// Parent of the sheets under test. The count runs on through a whole test and takes in cancelled
// sheets as well, so four sheets opened and closed give 4.
class Pane : public MyWindow {
public:
    Boolean ChildSheetClosed(MyWindow*, OSType) override {
        ++closed;
        return true;
    }
    int closed = 0;
};

class AddBookmark : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        // The static keeps the lambda's result, so the resources are linked and the startup
        // procedures run once per process, however many tests follow. A failure is kept too and
        // stops each later SetUp at the assertion.
        static bool started = [] {
            std::string bundle = vltest::WindowTestBundle();
            fs::path source = fs::path(std::getenv("VARNLODE_SOURCE_DIR")) / "Resources";
            for (const auto& entry : fs::directory_iterator(source))
                if (!fs::exists(fs::path(bundle) / entry.path().filename()))
                    fs::create_symlink(entry.path(), fs::path(bundle) / entry.path().filename());
            for (const char* name : {"FileListType", "MyStrNums", "MessageStrings", "MyErrorStrings"})
                LoadStringTable(String255(name));
            RegisterIconRegistryStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        home = vltest::MakeTempFolder("add-bookmark");
        // Has to be set before the collections are loaded, so that they live below the temporary
        // folder; the first test looks for Varnlode/Bookmarks.plist there.
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        SInt32 code = 0;
        ASSERT_EQ(LoadCollections(code), noErr);
        // A null value removes the key. Without this, the folder remembered by one test would be
        // preselected in the next one, which expects a first use.
        for (CFStringRef key : {CFSTR("BookmarkSheetLastMenuItem"), CFSTR("BookmarkSheetLastMenuTitle")})
            CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
        // Bookmarks: Work (Servers inside) and a plain bookmark; Bookmarks
        // Bar: Daily.
        work = Add(GetBookmarksCollection(), Folder("Work"));
        // Add answers a const pointer, so the cast is needed to fill Work in its turn.
        servers = Add(const_cast<BookmarkRecord>(work), Folder("Servers"));
        BookmarkRecord plain = NewBookmarkRecordWithURL(String2502("fLI ftp://plain.example/"));
        BookmarkSetTitle(plain, CFSTR("Plain"));
        Add(GetBookmarksCollection(), plain);
        // The folder list now reads 1 Bookmarks, 2 Work, 3 Servers, 4 Bookmarks Bar, 5 Daily. The
        // item numbers in the tests depend on this order.
        daily = Add(GetBookmarksBarCollection(), Folder("Daily"));

        nib = vltest::TestWindowsNib();
        WindowRef w = nullptr;
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("Doc"), &w), noErr);
        pane = new Pane;
        pane->InitWindow(w, nullptr);
        pane->Show();
        original = NewBookmarkRecordWithURL(String2502("sLI sftp://deploy@build.example.org/srv/"));
        BookmarkSetTitle(original, CFSTR("build.example.org"));
    }
    // The temporary folder goes last, after the collections stored in it are unloaded. The
    // pointers work, servers and daily are borrowed from those collections and so are not released
    // here.
    void TearDown() override {
        pane->Destroy();
        DisposeNibReference(nib);
        CFRelease(original);
        UnloadCollections();
        vltest::RemoveTree(home);
    }
    // Returns the window rather than the sheet, since the tests work through its controls. The
    // checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    WindowRef Open(const char* name = "build.example.org") {
        BookmarkAddSheet* sheet = nullptr;
        EXPECT_EQ(NewBookmarkAddSheet(original, String255(name), sheet), noErr);
        EXPECT_EQ(sheet->ShowSheet(pane, 'Addb'), noErr);
        SettlePostedEvents();
        return sheet->GetWindow();
    }
    static ControlRef Control(WindowRef w, SInt32 id) {
        ControlRef c = nullptr;
        ControlID cid{'Addb', id};
        GetControlByID(w, &cid, &c);
        return c;
    }
    static std::vector<std::string> MenuTexts(WindowRef w) {
        std::vector<std::string> texts;
        MenuRef menu = GetControlPopupMenuHandle(Control(w, 2));
        // Menu items count from 1, so the loop includes the count itself. Two spaces stand for
        // each level of indent: Servers at level 3 is read as six spaces and its title.
        for (UInt16 i = 1; i <= CountMenuItems(menu); ++i) {
            CFStringRef text = nullptr;
            CopyMenuItemTextAsCFString(menu, i, &text);
            UInt32 indent = 0;
            GetMenuItemIndent(menu, i, &indent);
            texts.push_back(std::string(indent * 2, ' ') + PascalStringFromCFString(text).Str());
            SafeCFRelease(text);
        }
        return texts;
    }
    static SInt32 Selected(WindowRef w) { return GetControl32BitValue(Control(w, 2)); }
    // Walks to the item with the arrow keys as a user would: from 1 to 3 takes two Downs, and the
    // second loop then has nothing to do. The limit of 20 ends a walk that gets nowhere, and the
    // check after the loops reports it; a list with more than 21 items would need a higher limit.
    static void Choose(WindowRef w, SInt32 item) {
        auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(Control(w, 2)));
        ASSERT_NE(combo, nullptr);
        for (int i = 0; i < 20 && Selected(w) < item; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        for (int i = 0; i < 20 && Selected(w) > item; ++i)
            QTest::keyClick(combo, Qt::Key_Up);
        EXPECT_EQ(Selected(w), item);
        SettlePostedEvents();
    }
    SInt32 StoredItem() {
        return GetPrefInteger(String255("DEFAULT"), String255("BookmarkSheetLastMenuItem"));
    }
    std::string StoredTitle() {
        String255 title;
        GetPrefString(String255("DEFAULT"), String255("BookmarkSheetLastMenuTitle"), title);
        return title.Str();
    }

    std::string home;
    IBNibRef nib = nullptr;
    Pane* pane = nullptr;
    BookmarkRecord original = nullptr;
    // Borrowed from the collections and valid only while the folders are in them; a test that
    // removes one has to clear its pointer and those of the folders inside it.
    CFDictionaryRef work = nullptr, servers = nullptr, daily = nullptr;
};

TEST_F(AddBookmark, TheCopyGoesUnderItsNewNameIntoTheChosenFolderOfTheCollection) {
    WindowRef sheet = Open();
    // Every folder of both collections, indented by depth; the plain
    // bookmark is none. First use: the Bookmarks root.
    EXPECT_EQ(MenuTexts(sheet), (std::vector<std::string>{"  Bookmarks", "    Work", "      Servers",
                                                          "  Bookmarks Bar", "    Daily"}));
    EXPECT_EQ(Selected(sheet), 1);
    ControlRef field = Control(sheet, 1);
    QWidget* fieldWidget = ControlWidgetOf(field);
    EXPECT_EQ(fieldWidget->property("text").toString().toStdString(), "build.example.org");
    ControlRef focus = nullptr;
    GetKeyboardFocus(sheet, &focus);
    EXPECT_EQ(focus, field);
    // Clearing the name disables Add; one character enables it again.
    QTest::keyClick(fieldWidget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(fieldWidget, Qt::Key_Backspace);
    SettlePostedEvents();
    EXPECT_FALSE(IsControlEnabled(Control(sheet, 3)));
    QTest::keyClicks(fieldWidget, "B");
    SettlePostedEvents();
    EXPECT_TRUE(IsControlEnabled(Control(sheet, 3)));
    // Typed after the B that enabled Add, so the field holds "Build server", the title looked for
    // in Servers further down.
    QTest::keyClicks(fieldWidget, "uild server");
    // The folder list is reached by its label's Alt mnemonic.
    QLabel* label = nullptr;
    for (QLabel* l : WindowWidgetOf(sheet)->findChildren<QLabel*>())
        if (WithoutMnemonic(l->text()) == "In the folder:")
            label = l;
    ASSERT_NE(label, nullptr);
    // The letter is read from the label instead of being fixed here, so the test holds whichever
    // letter the label was given.
    QChar mnemonic = MnemonicOf(label->text());
    ASSERT_FALSE(mnemonic.isNull());
    // Qt's key codes for Latin letters equal the codes of the capitals, hence toUpper: an i
    // becomes I, 0x49, which is Qt::Key_I.
    QTest::keyClick(fieldWidget, Qt::Key(mnemonic.toUpper().unicode()), Qt::AltModifier);
    SettlePostedEvents();
    GetKeyboardFocus(sheet, &focus);
    EXPECT_EQ(focus, Control(sheet, 2));
    Choose(sheet, 3);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(fieldWidget);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), "Add this bookmark as:");
    EXPECT_FALSE(SaveWindowPicture(sheet, "add-bookmark-sheet").empty());
    auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(Control(sheet, 2)));
    // Opened only for the picture, and closed again before Return is pressed to confirm the sheet.
    combo->showPopup();
    SettlePostedEvents();
    EXPECT_FALSE(SaveWidgetPicture(combo->view()->window(), "add-bookmark-folders").empty());
    combo->hidePopup();
    SettlePostedEvents();
    QTest::keyClick(fieldWidget, Qt::Key_Return);
    SettlePostedEvents();
    EXPECT_EQ(pane->closed, 1);
    EXPECT_EQ(ChildTitles(servers), std::vector<std::string>{"Build server"});
    CFDictionaryRef added =
        static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(BookmarkGetChildren(servers), 0));
    String2502 url, originalURL;
    ASSERT_TRUE(BookmarkGetURL(added, url));
    ASSERT_TRUE(BookmarkGetURL(original, originalURL));
    EXPECT_EQ(url.Str(), originalURL.Str());
    // The same address in a different record: what went into the folder is a copy, not the
    // caller's bookmark.
    EXPECT_NE(added, original);
    EXPECT_EQ(Title(original), "build.example.org") << "the caller's bookmark is left as it was";
    // The announcement saved the collection.
    std::ifstream saved(home + "/Varnlode/Bookmarks.plist");
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Build server"), std::string::npos);
    // Servers is item 3 of 5, so its plain number is stored and not the value for the last folder.
    EXPECT_EQ(StoredItem(), 3);
    EXPECT_EQ(StoredTitle(), "Servers");
    // The next sheet starts at the same folder.
    sheet = Open();
    EXPECT_EQ(Selected(sheet), 3);
    QTest::keyClick(ControlWidgetOf(Control(sheet, 1)), Qt::Key_Escape);
    SettlePostedEvents();
    EXPECT_EQ(ChildTitles(servers), std::vector<std::string>{"Build server"}) << "Cancel adds nothing";
}

TEST_F(AddBookmark, TheRememberedFolderIsTakenOnlyWhileItIsStillThere) {
    // The last folder is remembered as the last, even once folders are added.
    WindowRef sheet = Open();
    // Daily, the last of the five items, so 65535 is stored in place of 5.
    Choose(sheet, 5);
    QTest::keyClick(ControlWidgetOf(Control(sheet, 1)), Qt::Key_Escape);
    SettlePostedEvents();
    EXPECT_EQ(StoredItem(), kBookmarkSheetLastItem) << "a cancelled sheet remembers the folder too";
    Add(GetBookmarksBarCollection(), Folder("Weekly"));
    sheet = Open();
    // Weekly makes six items and 65535 leads to the sixth. The stored title is still Daily's, so
    // for the last folder a different title does not stand in the way.
    EXPECT_EQ(Selected(sheet), 6);
    EXPECT_EQ(MenuTexts(sheet).back(), "    Weekly");
    // Work remembered (item 2); then a folder moves in before it.
    Choose(sheet, 2);
    HIViewSimulateClick(Control(sheet, 4), kControlButtonPart, 0, nullptr);
    SettlePostedEvents();
    EXPECT_EQ(StoredItem(), 2);
    EXPECT_EQ(StoredTitle(), "Work");
    BookmarkRecord movedIn = Folder("Moved in");
    // Put in at the front, this takes item 2 and moves Work to item 3. The stored number 2 now
    // meets the title "Moved in" where "Work" was stored, and the sheet falls back to item 1.
    BookmarkInsertChild(GetBookmarksCollection(), 0, movedIn);
    CFRelease(movedIn);
    sheet = Open();
    EXPECT_EQ(Selected(sheet), 1) << "item 2 is now another folder";
    // A stored index equal to the number of items is not the last item.
    SetPrefInteger(String255("DEFAULT"), String255("BookmarkSheetLastMenuItem"), 7);
    QTest::keyClick(ControlWidgetOf(Control(sheet, 1)), Qt::Key_Escape);
    SettlePostedEvents();
    // Stored a second time because the sheet just closed has written its own folder over the first
    // 7.
    SetPrefInteger(String255("DEFAULT"), String255("BookmarkSheetLastMenuItem"), 7);
    sheet = Open();
    // Bookmarks, Moved in, Work, Servers, Bookmarks Bar, Daily and Weekly: the stored 7 is exactly
    // the count, which is the case meant here.
    ASSERT_EQ(MenuTexts(sheet).size(), 7u);
    EXPECT_EQ(Selected(sheet), 1);
    // A folder deleted while the sheet is open takes nothing and is not
    // reached: Add only closes the sheet.
    Choose(sheet, 3);
    // Item 3 is Work by now. Servers goes with it, so both borrowed pointers are cleared.
    BookmarkRemoveChild(GetBookmarksCollection(), work);
    work = servers = nullptr;
    HIViewSimulateClick(Control(sheet, 3), kControlButtonPart, 0, nullptr);
    SettlePostedEvents();
    EXPECT_EQ(pane->closed, 4);
    // Work is gone and the new bookmark has not landed in the root folder in its stead.
    EXPECT_EQ(ChildTitles(GetBookmarksCollection()), (std::vector<std::string>{"Moved in", "Plain"}));
}

} // namespace
