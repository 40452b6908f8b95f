/*
 * Drives the tray menu through real collection files and checks what it shows and which URLs its
 * items open. Helpers write small property lists into the collections folder, and Open() has the
 * delegate build or rebuild its menu from them. The fixture replaces the URL opener and the
 * launcher, so every choice lands in one list in the order it was made. Further tests render the
 * menu to PNG files under several palettes and check the titles and image names of single
 * bookmarks.
 */
#include "VarnlodeHelper/VLStatusItemDelegate.h"

#include "TestSupport/QtApplicationEnvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>

#include <string>
#include <vector>

namespace {

// Only the call in the initialiser matters; the pointer is read nowhere, hence the attribute.
[[maybe_unused]] ::testing::Environment* const kApplication = vltest::AddQtApplication("helper_test");

// A bookmark dictionary in XML: the title (none when null), the URL (none
// when null), the children (none for a leaf) and any further keys.
std::string B(const char* title, const char* url = nullptr,
              const std::vector<std::string>* children = nullptr, const std::string& more = "") {
    // Texts go in as they are, so the caller escapes them: "R&amp;D" stands for the title "R&D".
    std::string xml = "<dict>";
    if (title)
        xml += std::string("<key>Title</key><string>") + title + "</string>";
    if (url)
        xml += std::string("<key>URL</key><string>") + url + "</string>";
    // A pointer to an empty vector still writes the Children key, which makes an empty folder; a
    // null pointer makes a leaf.
    if (children) {
        xml += "<key>Children</key><array>";
        for (const std::string& c : *children)
            xml += c;
        xml += "</array>";
    }
    return xml + more + "</dict>";
}

std::string Folder(const char* title, std::vector<std::string> children) {
    return B(title, nullptr, &children);
}

// The root may be broken XML, as it is only wrapped in a plist element. A failed ASSERT leaves
// this function alone, and the test goes on.
void WriteCollection(const char* name, const std::string& root) {
    const QString folder = VLStatusItemDelegate::collectionsFolder();
    QDir().mkpath(folder);
    QFile file(folder + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + root + "</plist>\n")
                   .c_str());
}

// Deletes the whole folder that collectionsFolder() names, not just the files a test wrote.
void RemoveCollections() {
    QDir(VLStatusItemDelegate::collectionsFolder()).removeRecursively();
}

// What a menu shows: each item's text, with "> " before a submenu's and
// "(off)" after an item that cannot be chosen.
std::vector<std::string> Shown(const QMenu* menu, int from = 0, int to = -1) {
    std::vector<std::string> shown;
    const QList<QAction*> items = menu->actions();
    // The end is exclusive, and a negative one means the end of the menu.
    for (int i = from; i < (to < 0 ? items.size() : to); ++i) {
        const QAction* a = items[i];
        shown.push_back((a->menu() ? "> " : "") + a->text().toStdString() + (a->isEnabled() ? "" : " (off)"));
    }
    return shown;
}

std::vector<std::string> BookmarksStretch(const QMenu* menu) {
    // Tags 5 and 6 are the two bookmark markers; adding 1 leaves out the first, the exclusive end
    // the second.
    return Shown(menu, VLStatusItemDelegate::indexOfItemWithTag(menu, 5) + 1,
                 VLStatusItemDelegate::indexOfItemWithTag(menu, 6));
}

// Compares the raw text, key marks and doubled ampersands included, so "R&D" is looked up as
// "R&&D". The first match wins, so items with equal titles must be reached by index.
QAction* Find(const QMenu* menu, const char* text) {
    for (QAction* a : menu->actions())
        if (a->text() == QString::fromUtf8(text))
            return a;
    return nullptr;
}

class StatusMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Also clears what an interrupted earlier run may have left.
        RemoveCollections();
        // Nothing reaches the desktop: URLs and the word "launch" go into one list, which lets a
        // test check their order too.
        delegate.setURLOpener([this](const QString& url) { opened.push_back(url.toStdString()); });
        delegate.setProgramLauncher([this] { opened.push_back("launch"); });
    }
    void TearDown() override { RemoveCollections(); }

    // The first call builds and fills the menu; later ones send the signal that an opening would
    // send, without showing a window. The menu stays the same object, but its submenus are
    // replaced, so pointers into them must be fetched again after each call.
    QMenu* Open() {
        if (delegate.statusMenu() == nullptr)
            delegate.insertStatusItem();
        else
            Q_EMIT delegate.statusMenu()->aboutToShow();
        return delegate.statusMenu();
    }

    VLStatusItemDelegate delegate;
    std::vector<std::string> opened;
};

TEST_F(StatusMenuTest, BookmarksStandSortedBetweenTheMarkersWithFoldersAsSubmenus) {
    WriteCollection(
        "Bookmarks.plist",
        Folder("Bookmarks", {B("file10", "ftp://h/10"), Folder("Work", {B("My Server", "sftp://s/")}),
                             B("file9", "ftp://h/9"), Folder("Empty", {}), B("R&amp;D", "ftp://rd/")}));
    WriteCollection("Bookmarks Bar.plist",
                    Folder("Bar", {Folder("Work", {B("a/b;c é%", "ftp://x/"), Folder("Deeper", {B("z")})})}));
    QMenu* menu = Open();
    // The file's order is file10, Work, file9, Empty, R&D. The menu sorts by title with numbers
    // compared by value, so file9 comes before file10.
    EXPECT_EQ(BookmarksStretch(menu),
              (std::vector<std::string>{"> Empty", "file9", "file10", "R&&D", "> Work"}));
    // An empty folder is an empty submenu, with no placeholder.
    EXPECT_TRUE(Find(menu, "Empty")->menu()->actions().isEmpty());

    QAction* server = Find(Find(menu, "Work")->menu(), "My Server");
    ASSERT_NE(server, nullptr);
    server->trigger();
    Find(menu, "R&&D")->trigger();
    // A folder opens as a submenu and is no item to choose itself.
    Find(menu, "Work")->trigger();

    QMenu* bar = VLStatusItemDelegate::itemWithTag(menu, 2)->menu();
    ASSERT_NE(bar, nullptr);
    QMenu* work = Find(bar, "Work")->menu();
    EXPECT_EQ(Shown(work), (std::vector<std::string>{"a/b;c é%", "> Deeper"}));
    // A slash inside a title must come out as %2F, or it would split the path; "é" becomes its two
    // UTF-8 bytes, %C3%A9.
    Find(work, "a/b;c é%")->trigger();
    Find(Find(work, "Deeper")->menu(), "z")->trigger();
    VLStatusItemDelegate::itemWithTag(menu, 1)->trigger();
    Find(menu, "&Open Varnlode")->trigger();
    // Six entries for seven triggers: the folder "Work" itself adds none.
    EXPECT_EQ(opened, (std::vector<std::string>{
                          "varnlode://bookmarks/Work/My%20Server", "varnlode://bookmarks/R%26D",
                          "varnlode://bookmarksbar/Work/a%2Fb%3Bc%20%C3%A9%25",
                          "varnlode://bookmarksbar/Work/Deeper/z", "varnlode://newlisting/", "launch"}));
}

TEST_F(StatusMenuTest, MissingEmptyOrHostileFilesShowOnePlaceholderEach) {
    struct Case {
        const char* name;
        const char* bookmarks; // nullptr: no file
    } cases[] = {
        {"missing", nullptr},
        {"empty root", "<dict/>"},
        {"empty children", "<dict><key>Children</key><array/></dict>"},
        {"root no dictionary", "<array><dict/></array>"},
        {"children of the wrong type", "<dict><key>Children</key><string>x</string></dict>"},
        {"no property list", "<dict><key>Children"},
    };
    // All cases share one delegate. The first builds the menu and the rest rebuild it, so what an
    // earlier case left would show up in a later one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveCollections();
        for (const char* file :
             {"Bookmarks.plist", "Bookmarks Bar.plist", "Net Disks.plist", "Bonjour.plist"})
            if (c.bookmarks != nullptr)
                WriteCollection(file, c.bookmarks);
        // Opened twice: the second rebuild replaces the placeholder.
        Open();
        QMenu* menu = Open();
        EXPECT_EQ(BookmarksStretch(menu), (std::vector<std::string>{"No Bookmarks (off)"}));
        EXPECT_EQ(Shown(VLStatusItemDelegate::itemWithTag(menu, 2)->menu()),
                  (std::vector<std::string>{"No Bookmarks (off)"}));
        EXPECT_EQ(Shown(VLStatusItemDelegate::itemWithTag(menu, 3)->menu()),
                  (std::vector<std::string>{"No Net Disks (off)"}));
        EXPECT_EQ(Shown(VLStatusItemDelegate::itemWithTag(menu, 4)->menu()),
                  (std::vector<std::string>{"None Available (off)"}));
    }
}

TEST_F(StatusMenuTest, ANetDiskIsOneItemEvenAsAFolderAndBonjourServersNest) {
    WriteCollection("Net Disks.plist", Folder("Net Disks", {B("Twin", "ftp://2/"), B("Twin", "ftp://1/"),
                                                            Folder("Disk A", {B("inside", "ftp://i/")}),
                                                            B("Disk B", "webdav://d/")}));
    const std::string server =
        "<key>Domain</key><string>local.</string><key>ServiceType</key><string>_ssh._tcp.</string>";
    WriteCollection("Bonjour.plist", Folder("Bonjour", {B("box", nullptr, nullptr, server)}));
    QMenu* menu = Open();
    QMenu* disks = VLStatusItemDelegate::itemWithTag(menu, 3)->menu();
    // "Disk A" is a folder in the file, yet has no "> " before it: its child "inside" appears
    // nowhere in the menu.
    EXPECT_EQ(Shown(disks), (std::vector<std::string>{"Disk A", "Disk B", "Twin", "Twin"}));
    Find(disks, "Disk A")->trigger();
    // Two of one title are told apart by their place in the file.
    disks->actions()[2]->trigger();
    disks->actions()[3]->trigger();
    QMenu* bonjour = VLStatusItemDelegate::itemWithTag(menu, 4)->menu();
    EXPECT_EQ(Shown(bonjour), (std::vector<std::string>{"box"}));
    // This server has no URL of its own; its place comes from the title alone.
    Find(bonjour, "box")->trigger();
    EXPECT_EQ(opened, (std::vector<std::string>{"varnlode://netdisks/Disk%20A", "varnlode://netdisks/Twin",
                                                "varnlode://netdisks/Twin;2", "varnlode://bonjour/box"}));
}

// Pictures of the open menu, in a light and a dark palette and at pixel
// ratio 2, with a long title and one that needs escaping.
TEST_F(StatusMenuTest, PicturesOfTheMenu) {
    WriteCollection(
        "Bookmarks.plist",
        Folder("Bookmarks", {B("Production web server (the one the customers see)", "sftp://www/"),
                             Folder("Work", {B("x", "ftp://x/")}), B("R&amp;D", "ftp://rd/"),
                             B("Uploads", nullptr, nullptr, "<key>BookmarkCode</key><string>fUP</string>")}));
    QMenu* menu = Open();
    // Fusion paints from the palette, so the light and dark pictures really differ. It is set
    // before standardPalette() is asked for below.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // Without the variable the pictures go below the current directory.
    const char* build = getenv("VARNLODE_BUILD_DIR");
    const QString folder = QString::fromUtf8(build != nullptr ? build : ".") + "/screenshots/";
    QDir().mkpath(folder);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    // Set after the general colours: setColor() without a group writes all groups and would
    // overwrite the disabled ones.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 130, 130));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 130));
    struct Picture {
        const char* name;
        QPalette palette;
        qreal ratio;
    } pictures[] = {
        {"tray-menu-light", QApplication::style()->standardPalette(), 1},
        {"tray-menu-dark", dark, 1},
        {"tray-menu-ratio-2", QApplication::style()->standardPalette(), 2},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        menu->setPalette(p.palette);
        // The menu is never shown, so its style and size have to be settled by hand before it is
        // drawn.
        menu->ensurePolished();
        menu->adjustSize();
        // The pixmap has size times ratio pixels, and its ratio makes render() draw in the menu's
        // own units: a menu 200 wide gives 400 pixels at ratio 2.
        QPixmap pixmap(menu->size() * p.ratio);
        pixmap.setDevicePixelRatio(p.ratio);
        pixmap.fill(Qt::transparent);
        menu->render(&pixmap);
        ASSERT_TRUE(pixmap.save(folder + p.name + ".png", "PNG"));
        // Read back from the file, so the check covers what was saved; the width here is in
        // pixels.
        const QImage image(folder + p.name + ".png");
        EXPECT_EQ(image.width(), int(menu->width() * p.ratio));
        // The dark palette draws a dark menu, the light one a light menu.
        const QColor middle = image.pixelColor(image.width() / 2, image.height() - 3);
        EXPECT_EQ(middle.lightness() < 128, p.palette.color(QPalette::Window).lightness() < 128)
            << middle.name().toStdString();
    }
}

// Each row gives one dictionary with the title and image name expected. The title falls back from
// the key to the last part of the URL's path, then the host, then "Bookmark"; a title of the wrong
// type counts as none. A Bonjour server keeps "Listing" even with an upload code, and a folder
// with an unknown code keeps the folder image.
TEST(VLBookmarkTest, TitlesAndImagesFollowTheKeysThatAreThere) {
    const std::string server =
        "<key>Domain</key><string>local.</string><key>ServiceType</key><string>x</string>";
    const std::string children = "<key>Children</key><array/>";
    auto code = [](const char* c) {
        return std::string("<key>BookmarkCode</key><string>") + c + "</string>";
    };
    struct Case {
        const char* name;
        std::string dictionary;
        const char* title;
        const char* image;
    } cases[] = {
        {"title from the URL's path", B(nullptr, "ftp://h/pub/incoming"), "incoming", "Listing"},
        {"a folder's URL", B(nullptr, "ftp://h/pub/incoming/"), "incoming", "Listing"},
        {"the root", B(nullptr, "ftp://h/"), "/", "Listing"},
        {"no path: the host", B(nullptr, "ftp://h.example"), "h.example", "Listing"},
        {"no title, no URL", B(nullptr), "Bookmark", "Listing"},
        {"unparsable URL", B(nullptr, "ftp://h/a b c"), "Bookmark", "Listing"},
        {"wrong-typed title", "<dict><key>Title</key><integer>3</integer></dict>", "Bookmark", "Listing"},
        {"upload code", B("u", nullptr, nullptr, code("fUP")), "u", "Upload"},
        {"two letters only", B("u", nullptr, nullptr, code("UP")), "u", "Listing"},
        {"terminal", B("t", nullptr, nullptr, code("sTM")), "t", "Terminal"},
        {"download", B("d", nullptr, nullptr, code("fDN")), "d", "Download"},
        {"Bonjour whatever its code", B("b", nullptr, nullptr, server + code("fUP")), "b", "Listing"},
        {"place URL", B("h", "varnlode://history/"), "h", "History"},
        {"unknown code of a folder", B("f", nullptr, nullptr, code("fZZ") + children), "f", "folder"},
        {"folder", B("f", nullptr, nullptr, children), "f", "folder"},
        {"local item", B("l", "file:///etc/hosts"), "l", "file:/etc/hosts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is overwritten for each case.
        WriteCollection("One.plist", c.dictionary);
        const auto b =
            VLBookmark::bookmarkWithContentsOfFile(VLStatusItemDelegate::collectionsFolder() + "/One.plist");
        // Fatal, because the checks below dereference the value.
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(b->title().toStdString(), c.title);
        EXPECT_EQ(b->imageName().toStdString(), c.image);
    }
    // This test has no fixture to clean up after it.
    RemoveCollections();
}

} // namespace
