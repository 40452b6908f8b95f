/*
 * Builds a tray icon's menu from property list files and turns each entry chosen into a URL or a
 * program start. insertStatusItem() makes the icon and, the first time, the menu with its tagged
 * fixed items. Each aboutToShow then runs menuNeedsUpdate(), which asks the VLProgramMenu for a
 * new reading and has updateStatusMenu() rebuild the submenus and the stretch between the two
 * bookmark markers. Entries are built by recursion, each passing its path down to its children,
 * and carry their URL as the action's data. The URL opener and the launcher are replaceable
 * functions, so the menu can be used without a desktop.
 */
#include "VarnlodeHelper/VLStatusItemDelegate.h"

#include "VarnlodeHelper/VLProgramMenu.h"

#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "LaunchServices/LSLaunch.h"
#include "LaunchServices/LaunchServices.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// Tags start at 1 because an item without the property reads as 0 in indexOfItemWithTag().
constexpr int kListingTag = 1, kBookmarksBarTag = 2, kNetDisksTag = 3, kBonjourTag = 4,
              kBookmarksStartTag = 5, kBookmarksEndTag = 6, kProgramEndTag = 7;
const char* const kTagProperty = "VLTag";
const char* const kPlaceScheme = "varnlode";

QString Text(const char* text) {
    return QCoreApplication::translate("VarnlodeHelper", text);
}

// A title as an item's text: an ampersand stands for itself, not for the
// key that chooses the item.
QString ItemText(const QString& title) {
    // "R&D" becomes "R&&D". Fixed items do not pass through here, as the "&" in their texts is
    // meant as a key mark.
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Items are found by tag because their positions shift whenever the program's items or the
// bookmarks change.
QAction* TaggedAction(QMenu* menu, const QString& text, int tag) {
    QAction* action = menu->addAction(text);
    action->setProperty(kTagProperty, tag);
    return action;
}

void OpenThroughDesktop(const QString& url) {
    const QByteArray text = url.toUtf8();
    // The length is in UTF-8 bytes, not characters. Both objects come from Create functions and so
    // are released here, the string also when no URL could be made from it.
    CFStringRef string = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.constData()),
                                                 CFIndex(text.size()), kCFStringEncodingUTF8, false);
    CFURLRef cfURL = string ? CFURLCreateWithString(nullptr, string, nullptr) : nullptr;
    if (cfURL != nullptr) {
        // The desktop reports nothing back worth showing: the menu stays as it was.
        LSOpenCFURLRef(cfURL, nullptr);
        CFRelease(cfURL);
    }
    if (string != nullptr)
        CFRelease(string);
}

// The program this helper came with: the one beside it, else the one on the
// path. A second start of a running program brings it forward and ends.
void LaunchProgram() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/Varnlode");
    const std::string program =
        QFileInfo(beside).isExecutable() ? beside.toStdString() : std::string("Varnlode");
    SpawnDetached({program}, nullptr);
}

// Removes the item and the submenu it carries.
void RemoveItem(QMenu* menu, QAction* item) {
    // Deletion waits for the event loop, so an item or submenu still handling its own signal is
    // not destroyed under it.
    menu->removeAction(item);
    if (QMenu* sub = item->menu())
        sub->deleteLater();
    item->deleteLater();
}

// setMenu() takes no ownership. Without the deleteLater() the replaced submenu would stay until
// the tray menu itself is deleted, one more at each opening.
void ReplaceSubmenu(QAction* item, QMenu* submenu) {
    if (QMenu* old = item->menu())
        old->deleteLater();
    item->setMenu(submenu);
}

} // namespace

VLStatusItemDelegate::VLStatusItemDelegate(QObject* parent)
    : QObject(parent), openURL_(OpenThroughDesktop), launchProgram_(LaunchProgram) {}

// The icon goes first because it refers to the menu. The menu has no parent, so it is deleted
// here; the VLProgramMenu is a child of this object and goes afterwards, without touching the
// menu.
VLStatusItemDelegate::~VLStatusItemDelegate() {
    removeStatusItem();
    delete statusMenu_;
}

QString VLStatusItemDelegate::collectionsFolder() {
    // With XDG_DATA_HOME=/data the result is /data/Varnlode. An unset, empty or relative value
    // gives ~/.local/share/Varnlode.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Varnlode");
}

QAction* VLStatusItemDelegate::itemWithTag(const QMenu* menu, int tag) {
    const int index = indexOfItemWithTag(menu, tag);
    return index < 0 ? nullptr : menu->actions().at(index);
}

// The menu must not be null. The first item with the tag wins, so a tag should stand on one item
// only.
int VLStatusItemDelegate::indexOfItemWithTag(const QMenu* menu, int tag) {
    const QList<QAction*> items = menu->actions();
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->property(kTagProperty).toInt() == tag)
            return i;
    return -1;
}

// Takes a plain title and escapes it, unlike menuForTree(), whose title already has its key mark.
QMenu* VLStatusItemDelegate::newMenu(const QString& title) {
    auto* menu = new QMenu(ItemText(title), statusMenu_);
    return menu;
}

QMenu* VLStatusItemDelegate::loadStatusMenu() {
    auto* menu = new QMenu(Text("Varnlode"));
    statusMenu_ = menu;
    // The running program's own menu comes first, as it heads its icon's
    // menu in a dock.
    QAction* programEnd = menu->addSeparator();
    programEnd->setProperty(kTagProperty, kProgramEndTag);
    // Takes over the separator just made: it is hidden at once and shown again when the program's
    // items stand above it.
    programMenu_ = new VLProgramMenu(menu, programEnd, this);
    connect(TaggedAction(menu, Text("&New Listing"), kListingTag), &QAction::triggered, this,
            &VLStatusItemDelegate::newListing);
    menu->addSeparator();
    TaggedAction(menu, Text("Bookmarks &Bar"), kBookmarksBarTag);
    TaggedAction(menu, Text("Ne&t Disks"), kNetDisksTag);
    TaggedAction(menu, Text("Bon&jour"), kBonjourTag);
    // The bookmarks stand between these two markers. updateStatusMenu() clears and refills that
    // stretch and leaves the markers in place.
    menu->addSeparator()->setProperty(kTagProperty, kBookmarksStartTag);
    menu->addSeparator()->setProperty(kTagProperty, kBookmarksEndTag);
    connect(menu->addAction(Text("&Open Varnlode")), &QAction::triggered, this,
            &VLStatusItemDelegate::openVarnlode);
    // From here on each opening of the menu rebuilds it, whether it came from the icon's context
    // menu or from popup().
    connect(menu, &QMenu::aboutToShow, this, &VLStatusItemDelegate::menuNeedsUpdate);
    return menu;
}

void VLStatusItemDelegate::insertStatusItem() {
    if (statusItem_ != nullptr)
        return;
    statusItem_ = new QSystemTrayIcon(this);
    statusItem_->setIcon(HelperImage(QStringLiteral("StatusItem")));
    statusItem_->setToolTip(Text("Varnlode"));
    // The menu outlives the icon: after removeStatusItem() a second call here uses the same one
    // again.
    if (statusMenu_ == nullptr)
        loadStatusMenu();
    // updateStatusMenu() does nothing unless this is set.
    statusMenuDirty_ = true;
    updateStatusMenu();
    statusItem_->setContextMenu(statusMenu_);
    // A click opens the menu, as a right click does.
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click. The context click is left to setContextMenu(), so the menu
        // is not opened twice.
        if (reason == QSystemTrayIcon::Trigger && statusMenu_ != nullptr)
            statusMenu_->popup(QCursor::pos());
    });
    statusItem_->show();
}

void VLStatusItemDelegate::removeStatusItem() {
    if (statusItem_ == nullptr)
        return;
    statusItem_->hide();
    delete statusItem_;
    // insertStatusItem() takes a null pointer as the sign that there is no icon.
    statusItem_ = nullptr;
}

void VLStatusItemDelegate::menuNeedsUpdate() {
    // Only sends the request. The menu can open with the program's former items, which are
    // replaced when the reply arrives; the collection files are read before this method returns.
    if (programMenu_ != nullptr)
        programMenu_->refresh();
    statusMenuDirty_ = true;
    updateStatusMenu();
}

void VLStatusItemDelegate::updateStatusMenu() {
    if (!statusMenuDirty_ || statusMenu_ == nullptr)
        return;
    const QString folder = collectionsFolder() + QLatin1Char('/');
    const QString scheme = QLatin1String(kPlaceScheme), root = QStringLiteral("/");
    const QIcon listing = HelperImage(QStringLiteral("Listing"));
    if (QAction* item = itemWithTag(statusMenu_, kListingTag))
        item->setIcon(listing);
    if (QAction* item = itemWithTag(statusMenu_, kBookmarksBarTag)) {
        const auto tree =
            VLBookmark::bookmarkWithContentsOfFile(folder + QStringLiteral("Bookmarks Bar.plist"));
        item->setIcon(HelperImage(QStringLiteral("BookmarksBar")));
        // item->text() still holds its key mark, which menuForTree() expects.
        ReplaceSubmenu(item, menuForBookmark(tree, item->text(), Text("No Bookmarks"), scheme,
                                             QStringLiteral("bookmarksbar"), root));
    }
    if (QAction* item = itemWithTag(statusMenu_, kNetDisksTag)) {
        const auto tree = VLBookmark::bookmarkWithContentsOfFile(folder + QStringLiteral("Net Disks.plist"));
        item->setIcon(HelperImage(QStringLiteral("NetDisks")));
        ReplaceSubmenu(item, menuForNetDisks(tree, item->text(), Text("No Net Disks"), scheme,
                                             QStringLiteral("netdisks"), root));
    }
    if (QAction* item = itemWithTag(statusMenu_, kBonjourTag)) {
        const auto tree = VLBookmark::bookmarkWithContentsOfFile(folder + QStringLiteral("Bonjour.plist"));
        item->setIcon(HelperImage(QStringLiteral("Bonjour")));
        ReplaceSubmenu(item, menuForBookmark(tree, item->text(), Text("None Available"), scheme,
                                             QStringLiteral("bonjour"), root));
    }
    // Looked up anew each time, as the program's items above move both markers.
    const int start = indexOfItemWithTag(statusMenu_, kBookmarksStartTag);
    const int end = indexOfItemWithTag(statusMenu_, kBookmarksEndTag);
    if (start >= 0 && end > start) {
        // A copy of the list, so its indices hold while items are removed. Both bounds are left
        // out, which keeps the markers.
        const QList<QAction*> items = statusMenu_->actions();
        for (int i = end - 1; i > start; --i)
            RemoveItem(statusMenu_, items[i]);
        const auto tree = VLBookmark::bookmarkWithContentsOfFile(folder + QStringLiteral("Bookmarks.plist"));
        const auto children = tree ? tree->sortedChildren() : std::nullopt;
        if (!children || children->isEmpty()) {
            QAction* placeholder = new QAction(Text("No Bookmarks"), statusMenu_);
            placeholder->setEnabled(false);
            // The stretch is empty now, so start + 1 is the end marker and the placeholder lands
            // before it.
            statusMenu_->insertAction(statusMenu_->actions().at(start + 1), placeholder);
        } else {
            // Each insertion pushes the end marker down by one. With no program items start is 6
            // and the marker 7: three bookmarks go in at 7, 8 and 9, and the marker ends at 10.
            int index = start + 1;
            for (const VLBookmark& child : *children)
                insertBookmark(child, statusMenu_, index++, scheme, QStringLiteral("bookmarks"), root);
        }
    }
    statusMenuDirty_ = false;
}

void VLStatusItemDelegate::newListing() {
    openURL_(QStringLiteral("varnlode://newlisting/"));
}

void VLStatusItemDelegate::openVarnlode() {
    launchProgram_();
}

void VLStatusItemDelegate::openBookmark(QAction* sender) {
    // An item without data, or no item at all, opens nothing.
    const QString url = sender != nullptr ? sender->data().toString() : QString();
    if (!url.isEmpty())
        openURL_(url);
}

QMenu* VLStatusItemDelegate::menuForBookmark(const std::optional<VLBookmark>& folder, const QString& title,
                                             const QString& emptyTitle, const QString& scheme,
                                             const QString& host, const QString& parentPath) {
    return menuForTree(folder, title, emptyTitle, scheme, host, parentPath,
                       &VLStatusItemDelegate::appendBookmark);
}

// Differs from the bookmark menu only in the append method: here a folder becomes a single item
// instead of a submenu.
QMenu* VLStatusItemDelegate::menuForNetDisks(const std::optional<VLBookmark>& folder, const QString& title,
                                             const QString& emptyTitle, const QString& scheme,
                                             const QString& host, const QString& parentPath) {
    return menuForTree(folder, title, emptyTitle, scheme, host, parentPath,
                       &VLStatusItemDelegate::appendNetDisk);
}

QMenu* VLStatusItemDelegate::menuForTree(const std::optional<VLBookmark>& folder, const QString& title,
                                         const QString& emptyTitle, const QString& scheme,
                                         const QString& host, const QString& parentPath, AppendProc append) {
    // The title is the item's own text, its keys already marked.
    auto* menu = new QMenu(title, statusMenu_);
    // A file that gave no tree and a tree without children both add nothing, and the placeholder
    // below follows.
    if (const auto children = folder ? folder->sortedChildren() : std::nullopt)
        for (const VLBookmark& child : *children)
            (this->*append)(child, menu, scheme, host, parentPath);
    if (menu->actions().isEmpty())
        menu->addAction(emptyTitle)->setEnabled(false);
    return menu;
}

QMenu* VLStatusItemDelegate::menuForBookmark(const VLBookmark& bookmark, const QString& scheme,
                                             const QString& host, const QString& parentPath) {
    const auto children = bookmark.sortedChildren();
    // The null result tells insertBookmark() that this is a leaf to choose. An empty folder still
    // gets a menu, with nothing in it.
    if (!children)
        return nullptr;
    QMenu* menu = newMenu(bookmark.title());
    // Recursion runs through appendBookmark() and insertBookmark() back to this method, so menus
    // nest as deep as the folders do.
    for (const VLBookmark& child : *children)
        appendBookmark(child, menu, scheme, host, parentPath);
    return menu;
}

namespace {

// The item of one bookmark: its title and image, and the place URL of its
// path of titles.
QAction* NewBookmarkItem(const VLBookmark& bookmark, QMenu* menu, int index, const QString& scheme,
                         const QString& host, const QString& parentPath, QString& path) {
    const QString title = bookmark.title();
    auto* item = new QAction(ItemText(title), menu);
    const QList<QAction*> items = menu->actions();
    // An index outside the list appends, since inserting before null means at the end.
    menu->insertAction(index >= 0 && index < items.size() ? items.at(index) : nullptr, item);
    // The root "/" and "Work" give "/Work"; that and "My%20Server" give "/Work/My%20Server". The
    // slash is added only where the parent lacks one, and the caller gets the path back for the
    // item's children.
    path = parentPath + (parentPath.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
           bookmark.placeComponent();
    // Kept as text: the program matches the path's escapes as they are.
    item->setData(scheme + QStringLiteral("://") + host + path);
    item->setIcon(bookmark.image());
    return item;
}

} // namespace

QAction* VLStatusItemDelegate::insertBookmark(const VLBookmark& bookmark, QMenu* menu, int index,
                                              const QString& scheme, const QString& host,
                                              const QString& parentPath) {
    QString path;
    QAction* item = NewBookmarkItem(bookmark, menu, index, scheme, host, parentPath, path);
    // A folder only opens its submenu. It is not connected, so triggering it opens no URL.
    if (QMenu* sub = menuForBookmark(bookmark, scheme, host, path))
        item->setMenu(sub);
    else
        connect(item, &QAction::triggered, this, [this, item] { openBookmark(item); });
    return item;
}

QAction* VLStatusItemDelegate::appendBookmark(const VLBookmark& bookmark, QMenu* menu, const QString& scheme,
                                              const QString& host, const QString& parentPath) {
    // The current size is one past the last index, so the item goes to the end.
    return insertBookmark(bookmark, menu, int(menu->actions().size()), scheme, host, parentPath);
}

// Never asks for children, so a disk stored as a folder is still one item that opens its own
// place.
QAction* VLStatusItemDelegate::appendNetDisk(const VLBookmark& bookmark, QMenu* menu, const QString& scheme,
                                             const QString& host, const QString& parentPath) {
    QString path;
    QAction* item =
        NewBookmarkItem(bookmark, menu, int(menu->actions().size()), scheme, host, parentPath, path);
    connect(item, &QAction::triggered, this, [this, item] { openBookmark(item); });
    return item;
}
