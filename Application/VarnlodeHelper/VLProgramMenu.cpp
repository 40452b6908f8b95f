/*
 * Mirrors a menu that another process exports over D-Bus into a section of a local QMenu. Name
 * changes, the two change signals and the owner's own calls lead to refresh(), which sends one
 * asynchronous GetLayout at a time. layoutRead() turns the reply into a tree of ProgramItem
 * values, empties the section and fills it again from the tree. The reading_, readAgain_,
 * revision_ and announced_ members decide together whether a change that arrives during a reading
 * needs another one. A chosen item goes back to the program through choose() as an event with the
 * item's id.
 */
#include "VarnlodeHelper/VLProgramMenu.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QPixmap>

#include <algorithm>
#include <vector>

const char* const VLProgramMenu::kBusName = "com.tamvoro.Varnlode";
const char* const VLProgramMenu::kObjectPath = "/com/tamvoro/varnlode/DockMenu";

namespace {

const char kMenuInterface[] = "com.canonical.dbusmenu";
// Marks the tray menu's items that are the program's.
const char* const kProgramItemProperty = "VLProgramItem";
// Deeper than this no menu goes; more items than this no menu shows.
constexpr int kDeepest = 16;
constexpr int kMostItems = 2000;
constexpr int kReadTimeout = 10000; // ms

// The layout as plain values. The whole reply is read into this tree before the menu is touched,
// so the reply's form and the widgets never mix.
struct ProgramItem {
    int id = 0;
    QVariantMap properties;
    std::vector<ProgramItem> children;
};

// One (ia{sv}av) of the layout; false when the program sent something else.
bool ReadItem(const QDBusArgument& arg, ProgramItem& item, int depth, int& budget) {
    // Checked first because the extraction below relies on exactly these types in this order.
    if (arg.currentSignature() != QLatin1String("(ia{sv}av)"))
        return false;
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        // Taken before the checks below: a skipped child must still be consumed, or atEnd() would
        // never turn true.
        arg >> child;
        const QVariant value = child.variant();
        // The root has depth 0, so the children of an item at depth 16 are dropped. The budget is
        // passed by reference and shared by the whole tree: 2000 items in all, not per submenu.
        if (depth >= kDeepest || budget <= 0 || value.userType() != qMetaTypeId<QDBusArgument>())
            continue;
        // Spent before the child is read, so a malformed child counts too. It is left out alone
        // and its siblings stay.
        --budget;
        ProgramItem read;
        if (ReadItem(value.value<QDBusArgument>(), read, depth + 1, budget))
            item.children.push_back(std::move(read));
    }
    arg.endArray();
    arg.endStructure();
    return true;
}

// A menu label's "_" marks the key that chooses the item ("__" is the
// character itself); Qt marks it with "&".
QString ItemText(const QString& label) {
    // "_New" becomes "&New", "a__b" becomes "a_b" and "R&D" becomes "R&&D", which Qt shows as
    // "R&D".
    QString text;
    text.reserve(label.size());
    for (qsizetype i = 0; i < label.size(); ++i) {
        const QChar c = label[i];
        if (c == QLatin1Char('_')) {
            if (i + 1 < label.size() && label[i + 1] == QLatin1Char('_')) {
                text += QLatin1Char('_');
                ++i;
            } else {
                text += QLatin1Char('&');
            }
        } else if (c == QLatin1Char('&')) {
            text += QStringLiteral("&&");
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

VLProgramMenu::VLProgramMenu(QMenu* menu, QAction* end, QObject* parent)
    : QObject(parent), menu_(menu), end_(end) {
    // No items stand before the separator yet; layoutRead() shows it once there are some.
    if (end_ != nullptr)
        end_->setVisible(false);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kBusName), bus,
                                            QDBusServiceWatcher::WatchForRegistration |
                                                QDBusServiceWatcher::WatchForUnregistration,
                                            this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { serviceAppeared(); });
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { serviceVanished(); });
    // Only the name's owner is heard.
    bus.connect(QString::fromLatin1(kBusName), QString::fromLatin1(kObjectPath), QString::fromLatin1(kMenuInterface),
                QStringLiteral("LayoutUpdated"), this, SLOT(layoutUpdated(QDBusMessage)));
    // SLOT() names the method in a string that is looked up at run time: renaming the slot or
    // changing its parameter still compiles, but the signal would no longer arrive.
    bus.connect(QString::fromLatin1(kBusName), QString::fromLatin1(kObjectPath), QString::fromLatin1(kMenuInterface),
                QStringLiteral("ItemsPropertiesUpdated"), this, SLOT(itemsChanged(QDBusMessage)));
    // The watcher reports only changes of the name's owner, so a program that already runs is
    // found by this first reading.
    refresh();
}

VLProgramMenu::~VLProgramMenu() = default;

void VLProgramMenu::refresh() {
    if (reading_)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    reading_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kBusName), QString::fromLatin1(kObjectPath),
                                                       QString::fromLatin1(kMenuInterface),
                                                       QStringLiteral("GetLayout"));
    // Parent 0 is the root, depth -1 asks for the whole tree, and the empty list asks for all
    // properties.
    call << 0 << -1 << QStringList();
    // Asynchronous, so the tray menu does not wait for the program. A timeout also ends in
    // layoutRead(), as an error reply, so reading_ cannot stay set.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReadTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &VLProgramMenu::layoutRead);
}

void VLProgramMenu::serviceAppeared() {
    // A newly started program counts its revisions afresh. With 40 kept from the last one, its
    // revision 1 would be ignored as old.
    revision_ = 0;
    announced_ = 0;
    refresh();
}

void VLProgramMenu::serviceVanished() {
    running_ = false;
    revision_ = 0;
    announced_ = 0;
    clearItems();
}

void VLProgramMenu::layoutUpdated(const QDBusMessage& message) {
    // Checked before at(0), which needs an argument to be there. The second value, the changed
    // parent, is not used: the whole layout is read each time.
    if (message.signature() != QLatin1String("ui"))
        return;
    const uint revision = message.arguments().at(0).toUInt();
    if (revision <= revision_)
        return;
    // A reading under way may have begun before the change: it is followed
    // by another unless it brought this revision.
    announced_ = std::max(announced_, revision);
    refresh();
}

// No revision is taken from this signal, so a flag remembers that it came during a reading.
// Otherwise refresh() starts one at once and the flag stays clear.
void VLProgramMenu::itemsChanged(const QDBusMessage&) {
    // The labels and states are read again with the layout.
    if (reading_)
        readAgain_ = true;
    refresh();
}

void VLProgramMenu::clearItems() {
    if (menu_ == nullptr)
        return;
    // actions() returns a copy, so removing items does not disturb the loop.
    for (QAction* item : menu_->actions()) {
        if (!item->property(kProgramItemProperty).toBool())
            continue;
        menu_->removeAction(item);
        // An action does not own its menu, so the submenu is deleted separately. Both deletions
        // wait for the event loop, so an object whose signal is still being handled outlives it.
        if (QMenu* sub = item->menu())
            sub->deleteLater();
        item->deleteLater();
    }
    if (end_ != nullptr)
        end_->setVisible(false);
}

void VLProgramMenu::choose(int id) {
    QDBusMessage event = QDBusMessage::createMethodCall(QString::fromLatin1(kBusName), QString::fromLatin1(kObjectPath),
                                                        QString::fromLatin1(kMenuInterface), QStringLiteral("Event"));
    // The argument types must come out as "isvu": a bare 0 would be sent as an int where a variant
    // or an unsigned timestamp is expected.
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << uint(0);
    // What the item does shows in the program; an item gone meanwhile is
    // refused there, and the next reading drops it here.
    QDBusConnection::sessionBus().send(event);
}

namespace {

// The items of `parent` into `menu` before `before` (at the end when nil);
// each one chosen calls `choose` with its id.
template <class Choose>
void AddItems(QMenu* menu, QAction* before, QObject* owner, const ProgramItem& parent, bool top,
              const Choose& choose) {
    for (const ProgramItem& child : parent.children) {
        const QVariantMap& p = child.properties;
        if (!p.value(QStringLiteral("visible"), true).toBool())
            continue;
        auto* item = new QAction(menu);
        // Only the top level is marked, as clearItems() looks there alone; deeper items go with
        // their submenu.
        if (top)
            item->setProperty(kProgramItemProperty, true);
        if (p.value(QStringLiteral("type")).toString() == QLatin1String("separator")) {
            item->setSeparator(true);
            menu->insertAction(before, item);
            continue;
        }
        item->setText(ItemText(p.value(QStringLiteral("label")).toString()));
        item->setEnabled(p.value(QStringLiteral("enabled"), true).toBool());
        const QString toggle = p.value(QStringLiteral("toggle-type")).toString();
        if (toggle == QLatin1String("checkmark") || toggle == QLatin1String("radio")) {
            item->setCheckable(true);
            // A state other than 1, or none at all, shows as unchecked.
            item->setChecked(p.value(QStringLiteral("toggle-state")).toInt() == 1);
        }
        QByteArray png = p.value(QStringLiteral("icon-data")).toByteArray();
        if (!png.isEmpty()) {
            // The size the header claims is checked before any pixel is
            // decoded: a few bytes can announce a huge image.
            QBuffer bytes(&png);
            QImageReader reader(&bytes, "PNG");
            const QSize size = reader.size();
            QImage image;
            // 256 by 256 still passes, 257 does not. An image refused here leaves the item without
            // an icon.
            if (size.isValid() && size.width() <= 256 && size.height() <= 256 && reader.read(&image))
                item->setIcon(QIcon(QPixmap::fromImage(image)));
        }
        if (p.value(QStringLiteral("children-display")).toString() == QLatin1String("submenu")) {
            // A child of the menu it stands in, so deleting a top submenu takes the nested ones
            // along.
            auto* sub = new QMenu(item->text(), menu);
            AddItems(sub, nullptr, owner, child, false, choose);
            item->setMenu(sub);
        } else {
            // Copied, because the tree is a local of layoutRead() and gone when the user chooses.
            const int id = child.id;
            QObject::connect(item, &QAction::triggered, owner, [choose, id] { choose(id); });
        }
        menu->insertAction(before, item);
    }
}

} // namespace

void VLProgramMenu::layoutRead(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    // Cleared first, or the refresh() at the end would return without reading.
    reading_ = false;
    const QDBusMessage reply = call->reply();
    ProgramItem root;
    int budget = kMostItems;
    const bool read = reply.type() == QDBusMessage::ReplyMessage &&
                      reply.signature() == QLatin1String("u(ia{sv}av)") &&
                      ReadItem(reply.arguments().at(1).value<QDBusArgument>(), root, 0, budget);
    // The old items stay until the reply is parsed, then are replaced in one go. A failed reading
    // leaves the section empty.
    clearItems();
    running_ = read;
    if (!read || menu_ == nullptr)
        return;
    revision_ = reply.arguments().at(0).toUInt();
    AddItems(menu_, end_, this, root, true, [this](int id) { choose(id); });
    if (end_ != nullptr)
        end_->setVisible(!root.children.empty());
    // Changed again while it was read.
    if (readAgain_ || announced_ > revision_) {
        readAgain_ = false;
        refresh();
    }
}
