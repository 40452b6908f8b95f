// The running program's own menu (its windows, its History submenu, its
// commands) in the tray menu. The program exports that menu on the session
// bus as a com.canonical.dbusmenu object under the name
// "com.tamvoro.Varnlode"; this watches the name and, while someone owns it,
// keeps a copy of the menu's items in a section of the tray menu: read with
// GetLayout when the name appears, when the tray menu is about to open and
// when the program says the layout or its items changed. Choosing an item
// sends the program the menu's "clicked" event, and the program does what
// its menu item does. Without the program (or without a session bus) the
// section is empty and its separator hidden.
//
// The items are the program's words: labels are shown as text (their "_"
// key marks become Qt's), icons only as PNG data, and a layout deeper than
// a menu can sensibly be is cut off.
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>

class QAction;
class QDBusPendingCallWatcher;
class QMenu;

class VLProgramMenu : public QObject {
    Q_OBJECT
public:
    // The items stand in `menu` before `end`, a separator of the menu that
    // shows only while there are items.
    VLProgramMenu(QMenu* menu, QAction* end, QObject* parent = nullptr);
    ~VLProgramMenu() override;

    // Reads the program's menu again (nothing when a reading is under way:
    // its answer is the fresh one).
    void refresh();
    // Whether the program's menu was there at the last reading.
    bool programRunning() const { return running_; }

    static const char* const kBusName;
    static const char* const kObjectPath;

private Q_SLOTS:
    // The program's signals.
    void layoutUpdated(const QDBusMessage& message);
    void itemsChanged(const QDBusMessage& message);

private:
    void serviceAppeared();
    void serviceVanished();
    void layoutRead(QDBusPendingCallWatcher* call);
    void clearItems();
    void choose(int id);

    QMenu* menu_;
    QAction* end_;
    bool running_ = false;
    bool reading_ = false;
    bool readAgain_ = false;
    uint revision_ = 0;  // of the layout shown
    uint announced_ = 0; // the newest the program announced
};
