/*
 * Exports the application's menu to Linux docks over the session bus and turns clicks in the dock
 * back into window selections and commands. SetApplicationDockTileMenu stores the menu in one
 * shared state record, registers the bus object and announces it. Bus calls then reach
 * AnswerDockMenuCall on the object's thread, which rebuilds or reads the stored layout and
 * replies. Each rebuild numbers the items afresh and replaces the layout and the id table
 * together, so an id has meaning only against the latest build. A click looks its id up in that
 * table and acts later, from the event loop.
 */
#include "HIToolbox/DockTileMenu.h"

#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/Icons.h"
#include "HIToolbox/MacWindows.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <vector>

// A const array at namespace scope is private to its source file unless it was declared extern
// before, so the header's extern declaration must be seen ahead of these definitions.
const char kDockTileMenuObjectPath[] = "/com/tamvoro/varnlode/DockMenu";
const char kDockTileMenuBusName[] = "com.tamvoro.Varnlode";

namespace {

const char kDBusMenuInterface[] = "com.canonical.dbusmenu";
const char kLauncherEntryInterface[] = "com.canonical.Unity.LauncherEntry";
const char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

// One item of the exported layout: (id, properties, children as variants).
struct DockLayoutItem {
    // 0 is the root, which no builder numbers; real items start at 1.
    int id = 0;
    QVariantMap properties;
    std::vector<DockLayoutItem> children;
};
struct DockItemProperties {
    int id = 0;
    QVariantMap properties;
};
// Field order follows the wire type (isvu), one entry of the EventGroup argument.
struct DockMenuEventRecord {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

} // namespace

// The macro specialises a Qt template and has to stand in the global namespace, so the unnamed
// namespace closes before it and opens again after. It must also come ahead of any use of these
// types in a QVariant.
Q_DECLARE_METATYPE(DockLayoutItem)
Q_DECLARE_METATYPE(DockItemProperties)
Q_DECLARE_METATYPE(DockMenuEventRecord)

namespace {

// Written as (ia{sv}av). Children travel inside variants because a D-Bus signature cannot refer to
// itself; each variant carries another (ia{sv}av), so this operator runs again for every level.
QDBusArgument& operator<<(QDBusArgument& arg, const DockLayoutItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    // The element type is named up front so that an item without children still yields a
    // well-formed empty "av".
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DockLayoutItem& child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

// The reverse of the writer: each child is unwrapped from its variant and cast, which comes back
// here for the next level. Children are appended, so the item passed in should start empty.
// Registering the type with Qt D-Bus needs both operators.
const QDBusArgument& operator>>(const QDBusArgument& arg, DockLayoutItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        item.children.push_back(qdbus_cast<DockLayoutItem>(child.variant()));
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DockItemProperties& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DockItemProperties& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DockMenuEventRecord& event) {
    arg.beginStructure();
    // Must stay in the order id, event name, data, timestamp, for the signature "a(isvu)" is what
    // EventGroup calls are matched against.
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DockMenuEventRecord& event) {
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

// Has to run before any of these types is sent or read. The static initialiser makes repeated
// calls cheap, as the body runs once.
void RegisterDockMenuTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<DockLayoutItem>();
        qDBusRegisterMetaType<DockItemProperties>();
        // A list's signature is worked out from its element's, so the element type is registered
        // first.
        qDBusRegisterMetaType<QList<DockItemProperties>>();
        qDBusRegisterMetaType<DockMenuEventRecord>();
        qDBusRegisterMetaType<QList<DockMenuEventRecord>>();
        qDBusRegisterMetaType<QList<int>>();
        return true;
    }();
    (void)registered;
}

// What an exported id stands for: a window, or an item of a menu (retained,
// so that a submenu replaced since the layout was read still answers).
struct DockNode {
    // Not retained: ActivateDockItem passes it through LiveWindow before use, as the window may
    // have closed since the layout was built. A node has a window or a menu, or neither for the
    // separator after the windows.
    WindowRef window = nullptr;
    MenuRef menu = nullptr;
    // Position in the menu counted from 1, hidden items included, so it can differ from the order
    // of the exported ids.
    MenuItemIndex index = 0;
    // The command at the time of the build, compared again on a click to notice that another item
    // has moved into this position.
    MenuCommand command = 0;
};

class DockMenuObject;

struct DockTileState {
    MenuRef menu = nullptr;
    // Non-null just while the object is registered on the bus.
    DockMenuObject* object = nullptr;
    // False in a second running copy of the program, which exports its object without the
    // well-known name and so must not release that name.
    bool ownsName = false;
    // Grows with each changed build and is not reset when another menu is set, so a dock never
    // sees an older number for a newer layout.
    uint revision = 1;
    // While false the next build counts as changed even if it gives the same items.
    bool built = false;
    DockLayoutItem layout;
    std::vector<DockNode> nodes; // id n at n - 1
};

DockTileState& TheDockTile() {
    static DockTileState state;
    return state;
}

// Drops the one retain that each menu node took in AppendMenuItems. Window and separator nodes
// have no menu and hold nothing.
void ReleaseNodes(std::vector<DockNode>& nodes) {
    for (DockNode& node : nodes)
        if (node.menu != nullptr)
            CFRelease(node.menu);
    nodes.clear();
}

// dbusmenu labels mark their mnemonic with "_": a title's own stays literal.
QString DockLabel(CFStringRef text) {
    // "save_as" becomes "save__as", which a dock shows with a single underscore.
    QString label = QStr(text);
    label.replace(QLatin1Char('_'), QLatin1String("__"));
    return label;
}

// Gives an empty array when there is no icon or it cannot be encoded; the caller then leaves out
// "icon-data" instead of sending an empty picture.
QByteArray IconPNG(IconRef icon) {
    QByteArray png;
    QIcon qicon = IconRefQIcon(icon);
    if (qicon.isNull())
        return png;
    QImage image = qicon.pixmap(16, 16).toImage();
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG"))
        png.clear();
    return png;
}

// The windows the Dock lists: shown document windows with a title, front
// to back.
std::vector<WindowRef> DockWindows() {
    std::vector<WindowRef> windows;
    for (WindowRef w : AllWindows()) {
        // Sheets are left out through their parent link, even though they may share the document
        // window class.
        if (LiveWindow(w) == nullptr || w->windowClass != kDocumentWindowClass || w->sheetParent != nullptr ||
            w->widget == nullptr || w->widget->isHidden())
            continue;
        if (w->title == nullptr || QStr(w->title).isEmpty())
            continue;
        windows.push_back(w);
    }
    return windows;
}

// Adds the menu's visible items to the parent, depth first, giving each the next free id. Nodes
// and ids grow together: with two windows (1, 2) and their separator (3), the first menu item is
// 4; if it opens a submenu of two items they are 5 and 6, and the next top-level item is 7.
void AppendMenuItems(MenuRef menu, DockLayoutItem& parent, std::vector<DockNode>& nodes, int depth) {
    // The top menu is depth 0, so levels 0 to 16 are listed. The limit also ends the recursion for
    // a menu that contains itself.
    if (LiveMenu(menu) == nullptr || depth > 16)
        return;
    // Both conditions are tested on every turn because preparing a submenu below sends events to
    // the program, whose handlers may change or dispose of this menu.
    for (size_t i = 0; LiveMenu(menu) != nullptr && i < menu->items.size(); ++i) {
        // This reference is good only until PrepareMenuToOpen runs below: a handler that edits the
        // menu can move its items. Read whatever is needed from it before that call.
        const OpaqueMenuRef::Item& item = menu->items[i];
        if (item.attributes & kMenuItemAttrHidden)
            continue;
        DockLayoutItem child;
        DockNode node;
        // One retain for each node, given back by ReleaseNodes. It keeps the menu alive for a
        // click that arrives after the program has let go of it.
        CFRetain(menu);
        node.menu = menu;
        node.index = MenuItemIndex(i + 1);
        node.command = item.command;
        nodes.push_back(node);
        // Taken after the push, so id n is found at nodes[n - 1].
        child.id = int(nodes.size());
        // Separators use up an id and a node too, so the numbering has no gaps. They need no label
        // or state.
        if (item.separator || (item.attributes & kMenuItemAttrSeparator)) {
            child.properties.insert("type", QStringLiteral("separator"));
            parent.children.push_back(std::move(child));
            continue;
        }
        child.properties.insert("label", DockLabel(item.text));
        // Only the departure from the default is sent: a dbusmenu item without "enabled" counts as
        // enabled.
        if (!item.enabled || (item.attributes & kMenuItemAttrDisabled))
            child.properties.insert("enabled", false);
        if (item.checked) {
            child.properties.insert("toggle-type", QStringLiteral("checkmark"));
            child.properties.insert("toggle-state", 1);
        }
        if (item.icon != nullptr)
            if (QByteArray png = IconPNG(item.icon); !png.isEmpty())
                child.properties.insert("icon-data", png);
        if (MenuRef sub = LiveMenu(item.submenu)) {
            // Held across the events sent by PrepareMenuToOpen, since a handler may detach the
            // submenu from its item. The submenu is filled before its items are read.
            CFRetain(sub);
            PrepareMenuToOpen(sub, kMenuContextDockMenu);
            child.properties.insert("children-display", QStringLiteral("submenu"));
            AppendMenuItems(sub, child, nodes, depth + 1);
            CFRelease(sub);
        }
        parent.children.push_back(std::move(child));
    }
}

// Ids are compared as well as properties, so an item added near the top counts as a change for all
// that follow it. The check mark of the front window is a property, so switching windows is a
// change too.
bool SameLayout(const DockLayoutItem& a, const DockLayoutItem& b) {
    if (a.id != b.id || a.properties != b.properties || a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.children.size(); ++i)
        if (!SameLayout(a.children[i], b.children[i]))
            return false;
    return true;
}

void AnnounceDockMenu(QDBusConnection& bus);

void SendLayoutUpdated(uint revision) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kDockTileMenuObjectPath, kDBusMenuInterface, QStringLiteral("LayoutUpdated"));
    // The second argument is the parent whose subtree is out of date; 0, the root, tells docks to
    // read everything again. It must be an int to match the signal's "ui".
    signal << revision << 0;
    QDBusConnection::sessionBus().send(signal);
}

// Fills the menu as the dock is about to show it and lays it out again;
// whether the layout changed (announced with a new revision).
bool RebuildDockLayout() {
    DockTileState& s = TheDockTile();
    if (LiveMenu(s.menu) == nullptr)
        return false;
    MenuRef menu = s.menu;
    // The populate handlers may set another dock menu, which would release this one in the middle
    // of the build; the local pointer and retain keep it usable.
    CFRetain(menu);
    PrepareMenuToOpen(menu, kMenuContextDockMenu);
    DockLayoutItem root;
    root.properties.insert("children-display", QStringLiteral("submenu"));
    std::vector<DockNode> nodes;
    // Read after the menu has been prepared, so windows opened or closed by those handlers are
    // counted correctly at this point.
    const std::vector<WindowRef> windows = DockWindows();
    for (WindowRef w : windows) {
        DockNode node;
        node.window = w;
        nodes.push_back(node);
        DockLayoutItem item;
        // Windows take the lowest ids, from 1 up, in front-to-back order.
        item.id = int(nodes.size());
        item.properties.insert("label", DockLabel(w->title));
        item.properties.insert("toggle-type", QStringLiteral("checkmark"));
        item.properties.insert("toggle-state", w->active ? 1 : 0);
        root.children.push_back(std::move(item));
    }
    if (!windows.empty()) {
        // An empty node keeps the id table in step with the layout; a click on this id finds
        // neither window nor menu and does nothing.
        nodes.push_back(DockNode{});
        DockLayoutItem separator;
        separator.id = int(nodes.size());
        separator.properties.insert("type", QStringLiteral("separator"));
        root.children.push_back(std::move(separator));
    }
    AppendMenuItems(menu, root, nodes, 0);
    CFRelease(menu);
    // Must be worked out before the new layout is moved into the state, as the comparison needs
    // the old one.
    const bool changed = !s.built || !SameLayout(root, s.layout);
    // The new nodes already hold their own retains, so a menu found in both tables does not drop
    // to a count of zero here.
    ReleaseNodes(s.nodes);
    s.nodes = std::move(nodes);
    s.layout = std::move(root);
    s.built = true;
    if (changed) {
        // Raised before the signal goes out, so the number announced is the one a following
        // GetLayout returns. The first build takes it from 1 to 2. An unchanged build sends
        // nothing, which keeps a dock that answers each LayoutUpdated with GetLayout from causing
        // an endless exchange.
        ++s.revision;
        SendLayoutUpdated(s.revision);
        // A dock that has forgotten the entry (or came after the first
        // announcement) learns of the menu again as it changes.
        QDBusConnection bus = QDBusConnection::sessionBus();
        AnnounceDockMenu(bus);
    }
    return changed;
}

// Searches depth first and returns a pointer into the tree given, so a result from the stored
// layout is good only until the next rebuild.
const DockLayoutItem* FindLayoutItem(const DockLayoutItem& item, int id) {
    if (item.id == id)
        return &item;
    for (const DockLayoutItem& child : item.children)
        if (const DockLayoutItem* found = FindLayoutItem(child, id))
            return found;
    return nullptr;
}

// An empty list of names means all properties, as dbusmenu has it. A requested name that the item
// lacks is left out without an error.
QVariantMap FilteredProperties(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString& name : names)
        if (auto found = properties.find(name); found != properties.end())
            kept.insert(name, found.value());
    return kept;
}

// The item with its children `depth` levels down (-1: all of them).
DockLayoutItem TrimmedLayout(const DockLayoutItem& item, int depth, const QStringList& names) {
    DockLayoutItem copy;
    copy.id = item.id;
    copy.properties = FilteredProperties(item.properties, names);
    // Depth 0 gives the item alone and 1 adds its direct children, which are then copied with
    // depth 0. A negative depth stays at -1 on the way down and so never runs out.
    if (depth != 0)
        for (const DockLayoutItem& child : item.children)
            copy.children.push_back(TrimmedLayout(child, depth < 0 ? -1 : depth - 1, names));
    return copy;
}

void CollectProperties(const DockLayoutItem& item, QList<DockItemProperties>& all, const QStringList& names) {
    // The root has no entry of its own in the id table and is passed over, but its children are
    // still visited.
    if (item.id != 0)
        all.push_back({item.id, FilteredProperties(item.properties, names)});
    for (const DockLayoutItem& child : item.children)
        CollectProperties(child, all, names);
}

// Does what choosing the item does, once the dock has its answer.
void ActivateDockItem(int id) {
    DockTileState& s = TheDockTile();
    // The root's id 0 passes KnownId but stops here, since choosing the root has no meaning.
    if (id < 1 || size_t(id) > s.nodes.size())
        return;
    // Copied and retained because a rebuild may empty the table before the timer fires. The lambda
    // gives the retain back on whichever path it takes.
    DockNode node = s.nodes[size_t(id - 1)];
    if (node.menu != nullptr)
        CFRetain(node.menu);
    // A zero timer runs from the event loop, after the bus call has returned, so a command that
    // takes long or opens a dialog does not hold up the handling of the call.
    QTimer::singleShot(0, qApp, [node] {
        if (WindowRef w = LiveWindow(node.window)) {
            SelectWindow(w);
        } else if (MenuRef m = LiveMenu(node.menu); m != nullptr && node.index <= m->items.size()) {
            const OpaqueMenuRef::Item& item = m->items[node.index - 1];
            // The item is looked at again as it is now. Say id 4 stood for item 2 with command
            // "a": if item 2 has since become another command, or has been disabled, the click is
            // dropped. Items with command 0 send nothing.
            if (item.command == node.command && item.command != 0 && item.enabled &&
                (item.attributes & kMenuItemAttrDisabled) == 0) {
                const UInt32 modifiers =
                    GuiAvailable() ? QtModifiersToCarbon(QGuiApplication::queryKeyboardModifiers()) : 0;
                SendCommandFrom(GetApplicationEventTarget(), kHICommandFromMenu, item.command, m, node.index,
                                modifiers, kMenuContextDockMenu);
            }
        }
        if (node.menu != nullptr)
            CFRelease(node.menu);
    });
}

// Negative ids are ruled out before the cast to size_t, which would turn them into huge numbers.
bool KnownId(int id) {
    return id == 0 || (id > 0 && size_t(id) <= TheDockTile().nodes.size());
}

// Interface elements only, with no node element around them, as QDBusVirtualObject::introspect is
// to return. The argument types here, the signature strings tested in AnswerDockMenuCall and the
// streaming operators above describe the same wire format and have to be changed together.
const char kIntrospection[] = R"xml(  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps" direction="out"/>
      <arg type="a(ias)" name="removedProps" direction="out"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision" direction="out"/>
      <arg type="i" name="parent" direction="out"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id" direction="out"/>
      <arg type="u" name="timestamp" direction="out"/>
    </signal>
  </interface>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg type="s" name="app_uri" direction="out"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
    <signal name="Update">
      <arg type="s" name="app_uri" direction="out"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </signal>
  </interface>
)xml";

// Used both for the "Update" signal and for the reply to "Query", so the two cannot disagree.
QVariantMap LauncherEntryProperties() {
    QVariantMap properties;
    properties.insert("quicklist", QString::fromLatin1(kDockTileMenuObjectPath));
    return properties;
}

QVariantMap MenuProperties() {
    QVariantMap all;
    // The explicit uint makes the variant travel as "u", the type given in the introspection data;
    // a plain 3 would go out as "i".
    all.insert("Version", uint(3));
    all.insert("TextDirection", QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                                       : QStringLiteral("ltr"));
    all.insert("Status", QStringLiteral("normal"));
    all.insert("IconThemePath", QStringList());
    return all;
}

// Sorts the call by interface first, then by method name and signature. Calls that match nothing
// get an error reply, so the caller is not left waiting for a timeout.
void AnswerDockMenuCall(const QDBusMessage& message, const QDBusConnection& connection) {
    DockTileState& s = TheDockTile();
    const QString member = message.member();
    const QVariantList args = message.arguments();
    QDBusConnection bus(connection);
    auto reply = [&](const QVariantList& out) { bus.send(message.createReply(out)); };
    auto fail = [&](QDBusError::ErrorType type, const QString& text) {
        bus.send(message.createErrorReply(type, text));
    };
    if (message.interface() == QLatin1String(kPropertiesInterface)) {
        const QVariantMap all = MenuProperties();
        if (member == QLatin1String("GetAll") && args.size() == 1)
            reply({QVariant::fromValue(all)});
        else if (member == QLatin1String("Get") && args.size() == 2 && all.contains(args[1].toString()))
            reply({QVariant::fromValue(QDBusVariant(all.value(args[1].toString())))});
        else if (member == QLatin1String("Get"))
            fail(QDBusError::InvalidArgs, QStringLiteral("The menu has no such property."));
        else
            fail(QDBusError::UnknownMethod, QStringLiteral("The menu's properties cannot be set."));
        return;
    }
    // A dock that starts while the program runs asks where its menu is.
    if (message.interface() == QLatin1String(kLauncherEntryInterface) ||
        (message.interface().isEmpty() && member == QLatin1String("Query"))) {
        if (member == QLatin1String("Query") && message.signature().isEmpty())
            reply({QString::fromStdString(DockTileApplicationURI()), QVariant::fromValue(LauncherEntryProperties())});
        else
            fail(QDBusError::UnknownMethod, QStringLiteral("The launcher entry has no method %1.").arg(member));
        return;
    }
    // D-Bus lets a method call omit its interface. Such a call is taken as one to the menu, apart
    // from "Query", which was handled above.
    if (!message.interface().isEmpty() && message.interface() != QLatin1String(kDBusMenuInterface)) {
        fail(QDBusError::UnknownInterface, QStringLiteral("The menu has no interface ") + message.interface());
        return;
    }
    // Each branch below checks the full signature before it touches args, which is what makes the
    // fixed indexes and conversions valid.
    const QString signature = message.signature();
    if (member == QLatin1String("GetLayout") && signature == QLatin1String("iias")) {
        const int parent = args[0].toInt();
        // Reading from the root refreshes the menu. Reading a submenu does not, because a rebuild
        // could renumber the items and leave the dock's parent id pointing at something else.
        if (parent == 0 || !s.built)
            RebuildDockLayout();
        // Looked up after the rebuild, which replaces the stored tree. Before the first build the
        // tree is a bare root.
        const DockLayoutItem* item = FindLayoutItem(s.layout, parent);
        if (item == nullptr)
            fail(QDBusError::InvalidArgs, QStringLiteral("The menu has no item %1.").arg(parent));
        else
            reply({QVariant::fromValue(s.revision),
                   QVariant::fromValue(TrimmedLayout(*item, args[1].toInt(), args[2].toStringList()))});
    } else if (member == QLatin1String("GetGroupProperties") && signature == QLatin1String("aias")) {
        // Builds only if nothing is there yet: the ids asked for come from a layout the dock has
        // already read.
        if (!s.built)
            RebuildDockLayout();
        const QList<int> ids = qdbus_cast<QList<int>>(args[0]);
        const QStringList names = args[1].toStringList();
        QList<DockItemProperties> all;
        if (ids.isEmpty()) {
            CollectProperties(s.layout, all, names);
        } else {
            // Unknown ids and the root are skipped, so the reply can be shorter than the request;
            // each entry carries its id for matching.
            for (int id : ids)
                if (const DockLayoutItem* item = id == 0 ? nullptr : FindLayoutItem(s.layout, id))
                    all.push_back({id, FilteredProperties(item->properties, names)});
        }
        reply({QVariant::fromValue(all)});
    } else if (member == QLatin1String("GetProperty") && signature == QLatin1String("is")) {
        const DockLayoutItem* item = FindLayoutItem(s.layout, args[0].toInt());
        if (item == nullptr || !item->properties.contains(args[1].toString()))
            fail(QDBusError::InvalidArgs, QStringLiteral("The menu item has no such property."));
        else
            reply({QVariant::fromValue(QDBusVariant(item->properties.value(args[1].toString())))});
    } else if (member == QLatin1String("Event") && signature == QLatin1String("isvu")) {
        const int id = args[0].toInt();
        if (!KnownId(id)) {
            fail(QDBusError::InvalidArgs, QStringLiteral("The menu has no item %1.").arg(id));
            return;
        }
        // The reply goes out before the click is acted on. Other events, such as a pointer passing
        // over an item, are acknowledged and have no effect.
        reply({});
        if (args[1].toString() == QLatin1String("clicked"))
            ActivateDockItem(id);
    } else if (member == QLatin1String("EventGroup") && signature == QLatin1String("a(isvu)")) {
        const QList<DockMenuEventRecord> events = qdbus_cast<QList<DockMenuEventRecord>>(args[0]);
        QList<int> errors;
        for (const DockMenuEventRecord& event : events)
            if (!KnownId(event.id))
                errors.push_back(event.id);
        // Unknown ids are reported in the reply while the known ones are still carried out, so one
        // stale id does not spoil the group.
        reply({QVariant::fromValue(errors)});
        for (const DockMenuEventRecord& event : events)
            if (KnownId(event.id) && event.eventId == QLatin1String("clicked"))
                ActivateDockItem(event.id);
    } else if (member == QLatin1String("AboutToShow") && signature == QLatin1String("i")) {
        const int id = args[0].toInt();
        if (!KnownId(id))
            fail(QDBusError::InvalidArgs, QStringLiteral("The menu has no item %1.").arg(id));
        else
            reply({QVariant(id == 0 ? RebuildDockLayout() : false)});
    } else if (member == QLatin1String("AboutToShowGroup") && signature == QLatin1String("ai")) {
        const QList<int> ids = qdbus_cast<QList<int>>(args[0]);
        QList<int> updates, errors;
        // Checked before the rebuild below, because the dock's ids belong to the layout it has
        // read and not to the one about to be made.
        for (int id : ids)
            if (!KnownId(id))
                errors.push_back(id);
        // Only the root can need an update: building it also prepares and lays out every submenu
        // it lists, so other ids have nothing left to refresh.
        if (ids.contains(0) && RebuildDockLayout())
            updates.push_back(0);
        reply({QVariant::fromValue(updates), QVariant::fromValue(errors)});
    } else {
        fail(QDBusError::UnknownMethod, QStringLiteral("The menu has no method %1(%2).").arg(member, signature));
    }
}

class DockMenuObject final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString::fromLatin1(kIntrospection); }

    // The bus may deliver on its own thread: the menus live on the main one.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Already on the object's thread, the call is answered at once. Otherwise message and
        // connection are copied into a queued call, and the reply is sent from there.
        if (QThread::currentThread() == thread()) {
            AnswerDockMenuCall(message, connection);
        } else {
            QPointer<QObject> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, message, connection] {
                    if (self != nullptr)
                        AnswerDockMenuCall(message, connection);
                },
                Qt::QueuedConnection);
        }
        // True tells Qt D-Bus that the message is taken care of, also when the answer is still
        // queued. With false it would send an error reply of its own.
        return true;
    }
};

// Tells the docks where the program's quicklist is.
void AnnounceDockMenu(QDBusConnection& bus) {
    QDBusMessage update = QDBusMessage::createSignal(kDockTileMenuObjectPath, kLauncherEntryInterface,
                                                     QStringLiteral("Update"));
    // The URI tells a dock which launcher is meant, so it must agree with the desktop entry the
    // dock knows the program by.
    update << QString::fromStdString(DockTileApplicationURI()) << LauncherEntryProperties();
    bus.send(update);
}

} // namespace

std::string DockTileApplicationURI() {
    QString entry = QGuiApplication::desktopFileName();
    if (entry.isEmpty())
        entry = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
    if (!entry.endsWith(QLatin1String(".desktop")))
        entry += QLatin1String(".desktop");
    return "application://" + entry.toStdString();
}

OSStatus SetApplicationDockTileMenu(MenuRef menu) {
    // Checked before anything is touched, so a bad menu leaves the current one in place.
    if (menu != nullptr && LiveMenu(menu) == nullptr)
        return paramErr;
    DockTileState& s = TheDockTile();
    // The new menu is retained before the old one is released, because they may be the same menu
    // with a single reference.
    if (menu != nullptr)
        CFRetain(menu);
    if (s.menu != nullptr)
        CFRelease(s.menu);
    s.menu = menu;
    // Layout and id table are dropped with the old menu, so its ids are unknown until the next
    // build, which is made when a dock asks.
    s.built = false;
    s.layout = DockLayoutItem{};
    ReleaseNodes(s.nodes);
    // Without an application there is no loop to answer the bus from, and
    // without a session bus no dock to show the menu.
    if (QCoreApplication::instance() == nullptr)
        return noErr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The menu has been stored by now, so GetApplicationDockTileMenu returns it, but only a later
    // call made with a bus connection will export it.
    if (!bus.isConnected())
        return noErr;
    // Takes the export down in order: first the name, if this copy holds it, then the path, and
    // the object last, once the bus no longer refers to it.
    if (menu == nullptr) {
        if (s.object != nullptr) {
            if (s.ownsName)
                bus.unregisterService(QString::fromLatin1(kDockTileMenuBusName));
            s.ownsName = false;
            bus.unregisterObject(kDockTileMenuObjectPath);
            delete s.object;
            s.object = nullptr;
        }
        return noErr;
    }
    // The object outlives a change of menu: it reads the shared state on each call, so a second
    // menu needs just a new announcement.
    if (s.object == nullptr) {
        RegisterDockMenuTypes();
        s.object = new DockMenuObject;
        // On failure the pointer goes back to null, so the next call tries the registration again.
        if (!bus.registerVirtualObject(kDockTileMenuObjectPath, s.object)) {
            delete s.object;
            s.object = nullptr;
            return noErr;
        }
        // The name by which the tray helper finds the menu. A second copy of
        // the program leaves it to the first: neither waits for nor takes
        // the name from the other.
        if (QDBusConnectionInterface* daemon = bus.interface())
            s.ownsName = daemon->registerService(QString::fromLatin1(kDockTileMenuBusName),
                                                 QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement)
                             .value() == QDBusConnectionInterface::ServiceRegistered;
    }
    // Comes after the object is registered, so a dock that reacts to the signal at once finds
    // something at the path.
    AnnounceDockMenu(bus);
    return noErr;
}

// The pointer is handed out without an extra retain, and is null when no menu is set. A caller
// that keeps it past the next SetApplicationDockTileMenu should retain it.
MenuRef GetApplicationDockTileMenu() {
    return TheDockTile().menu;
}
