// The tray icon and its menu. The menu lists the user's bookmarks, the
// bookmarks bar, the net disks and the Bonjour servers, read afresh from
// the program's collection files each time it is about to open, and hands
// whatever the user picks to the program as a place URL
// ("varnlode://bookmarks/Work/My%20Server"), opened through the desktop,
// which gives the URL to the program. "New Listing" opens the place of a
// new listing and "Open Varnlode" starts (or brings forward) the program.
//
// While the program runs, its own menu (its windows, History and commands,
// as its icon in a dock shows them) heads the tray menu, kept current by a
// VLProgramMenu; choosing one of those items makes the program act.
//
// The menu's fixed items carry tags: 1 the new listing, 2 to 4 the bookmarks
// bar, net disks and Bonjour submenus, 5 and 6 the separators between which
// the bookmarks stand, and 7 the separator below the program's items.
#pragma once

#include "VarnlodeHelper/VLBookmark.h"

#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class VLProgramMenu;

class VLStatusItemDelegate : public QObject {
public:
    explicit VLStatusItemDelegate(QObject* parent = nullptr);
    ~VLStatusItemDelegate() override;

    // Puts the icon in the tray with its menu, built once; nothing when it
    // is there already.
    void insertStatusItem();
    void removeStatusItem();
    // The menu is about to open: rebuilt from the files.
    void menuNeedsUpdate();
    void updateStatusMenu();

    void newListing();
    void openVarnlode();
    // Opens the place URL the item carries (its data, as text).
    void openBookmark(QAction* sender);

    QMenu* menuForBookmark(const std::optional<VLBookmark>& folder, const QString& title,
                           const QString& emptyTitle, const QString& scheme, const QString& host,
                           const QString& parentPath);
    QMenu* menuForNetDisks(const std::optional<VLBookmark>& folder, const QString& title,
                           const QString& emptyTitle, const QString& scheme, const QString& host,
                           const QString& parentPath);
    // Nothing for a bookmark that is no folder; no placeholder when empty.
    QMenu* menuForBookmark(const VLBookmark& bookmark, const QString& scheme, const QString& host,
                           const QString& parentPath);
    QAction* insertBookmark(const VLBookmark& bookmark, QMenu* menu, int index, const QString& scheme,
                            const QString& host, const QString& parentPath);
    QAction* appendBookmark(const VLBookmark& bookmark, QMenu* menu, const QString& scheme,
                            const QString& host, const QString& parentPath);
    QAction* appendNetDisk(const VLBookmark& bookmark, QMenu* menu, const QString& scheme,
                           const QString& host, const QString& parentPath);

    QMenu* statusMenu() const { return statusMenu_; }
    VLProgramMenu* programMenu() const { return programMenu_; }
    QSystemTrayIcon* statusItem() const { return statusItem_; }

    // Where the collection files are: the program's support folder,
    // $XDG_DATA_HOME/Varnlode.
    static QString collectionsFolder();
    // The item of the menu with the tag; nil when there is none.
    static QAction* itemWithTag(const QMenu* menu, int tag);
    static int indexOfItemWithTag(const QMenu* menu, int tag);

    // What opening a URL and starting the program do: the desktop's own
    // unless replaced.
    void setURLOpener(std::function<void(const QString&)> opener) { openURL_ = std::move(opener); }
    void setProgramLauncher(std::function<void()> launcher) { launchProgram_ = std::move(launcher); }

private:
    using AppendProc = QAction* (VLStatusItemDelegate::*)(const VLBookmark&, QMenu*, const QString&,
                                                          const QString&, const QString&);
    // A submenu of the tree's sorted children, each added by `append`; the
    // empty title's item alone when there are none.
    QMenu* menuForTree(const std::optional<VLBookmark>& folder, const QString& title,
                       const QString& emptyTitle, const QString& scheme, const QString& host,
                       const QString& parentPath, AppendProc append);
    QMenu* loadStatusMenu();
    QMenu* newMenu(const QString& title);

    bool statusMenuDirty_ = false;
    QSystemTrayIcon* statusItem_ = nullptr;
    QMenu* statusMenu_ = nullptr;
    VLProgramMenu* programMenu_ = nullptr;
    std::function<void(const QString&)> openURL_;
    std::function<void()> launchProgram_;
};
