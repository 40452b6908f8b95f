// The data browser in list style over QTreeView: a model of item ids whose
// cells, structure and order come from the caller's callbacks.
#include "HIToolbox/DataBrowser.h"

#include "CoreFoundation/CFArray.h"
#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFNumber.h"
#include "HIToolbox/DataBrowserInternal.h"
#include "HIToolbox/Events.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QResizeEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Item data: one cell's value as the callback sets it, or a rename's text.
struct OpaqueDataBrowserItemData {
    // The callback's side of one cell or one yes-or-no question. AskBoolean, FetchCell and setData
    // each build one on the stack around a single callback, so a reference to it is good only
    // until that callback returns.
    DataBrowserPropertyID property = 0;
    // Owned: SetDataBrowserItemDataText stores a copy here and setData stores the string it made,
    // and the destructor releases either. Code that stores text here must hand over a reference of
    // its own.
    CFStringRef text = nullptr;
    IconRef icon = nullptr;
    Boolean boolean = false;
    // Tells an answer of false from no answer at all. AskBoolean falls back to its default only
    // while this is still false.
    bool hasBoolean = false;
    DataBrowserItemID itemID = 0;
    bool hasItemID = false;
    LongDateTime date = 0;
    bool hasDate = false;
    bool dayOnly = false;

    // Gives back the references the setters took. FetchCell has to convert the text and copy the
    // icon before its local object goes out of scope.
    ~OpaqueDataBrowserItemData() {
        if (text != nullptr)
            CFRelease(text);
        if (icon != nullptr)
            ReleaseIconRef(icon);
    }
};

namespace {

enum : UInt8 {
    // The selected and open bits are the browser's own state and outlive an update; the other
    // three hold the callback's answers and are rebuilt by AskFlags. Inactive and unselectable are
    // stored as the exception, so bits of 0 mean an ordinary active, selectable row that is no
    // container.
    kNodeSelected = 1u << 0,
    kNodeOpen = 1u << 1,
    kNodeContainer = 1u << 2,
    kNodeInactive = 1u << 3,
    kNodeUnselectable = 1u << 4,
};

// One row (or the root). Only an open container has children.
struct Node {
    // 0 belongs to the root alone: Add refuses it for rows, and Find answers it with the root.
    DataBrowserItemID id = 0;
    UInt8 bits = 0;
    // Must equal the node's index in parent->children, because the model builds its indexes from
    // it without searching. Renumber restores this after an insertion, a removal or a sort, before
    // the view is told that the change is complete.
    int row = 0;     // among its parent's children
    int flatRow = 0; // among all rows, valid while the flat list is
    // Null only for the root, which is how the climb in RemoveNodes knows where to stop.
    Node* parent = nullptr;
    // Plain pointers that free nothing by themselves. DeleteTree deletes the nodes, and whoever
    // calls it has to deal with the parent's list.
    std::vector<Node*> children;
};

// A column's index in the record's list is its logical number in Qt's header and stays fixed.
// Moving a column changes only its visual place, which is kept by the header and not here.
struct Column {
    DataBrowserPropertyID property = 0;
    DataBrowserPropertyType type = kDataBrowserTextType;
    DataBrowserPropertyFlags flags = 0;
    DataBrowserListViewHeaderDesc header{};
};

// A cell as the callback answered it.
struct Cell {
    QString text;
    QIcon icon;
    bool hasIcon = false;
    bool hasDate = false;
    bool dayOnly = false;
    LongDateTime date = 0;
};

// The item state the calls report of a row.
DataBrowserItemState StateOf(const Node* n) {
    // Being a drag target is no bit of the node. GetDataBrowserItemState adds that state from the
    // record's dragTarget, so lists filtered by state do not see it.
    DataBrowserItemState state = 0;
    if (n->bits & kNodeSelected)
        state |= kDataBrowserItemIsSelected;
    if (n->bits & kNodeOpen)
        state |= kDataBrowserContainerIsOpen;
    return state;
}

bool IsBidiControl(char16_t u) {
    // The Arabic letter mark, the left-to-right and right-to-left marks, the embeddings and
    // overrides (202A to 202E) and the isolates (2066 to 2069). None of them draws anything, yet
    // they can reorder the text around them.
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

bool NeedsEscape(char16_t u) {
    // Covers the C0 controls, DELETE with the C1 controls (7F to 9F), and the bidirectional ones.
    // U+00A0, the no-break space, is the first character past C1 and is shown as it is.
    return u < 0x20 || (u >= 0x7F && u < 0xA0) || IsBidiControl(u);
}

// What a row shows of a text: control characters escaped so that a name
// never breaks its row, and the bidirectional controls escaped so that no
// name passes for another.
QString Shown(const QString& text) {
    // Most names need no escape, so the text is scanned first and returned unchanged if nothing is
    // found. Otherwise the clean start is copied once and the loop goes on from the first
    // character to escape.
    qsizetype i = 0;
    while (i < text.size() && !NeedsEscape(text.at(i).unicode()))
        i++;
    if (i == text.size())
        return text;
    QString out = text.left(i);
    for (; i < text.size(); i++) {
        char16_t u = text.at(i).unicode();
        if (!NeedsEscape(u))
            out += QChar(u);
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (u < 0x100)
            out += QString::asprintf("\\x%02X", unsigned(u));
        else
            out += QString::asprintf("\\u{%04X}", unsigned(u));
    }
    return out;
}

// How long a pause in typing starts a type-select name afresh.
constexpr qint64 kTypeSelectPauseMs = 1000;

// The text as type-select compares it: accents and case ignored.
QString Folded(const QString& text) {
    // Compatibility decomposition splits an accented letter into its base and a combining mark,
    // the marks are dropped, and the rest is case folded. "É" becomes "E" plus an acute accent,
    // then "E", then "e", so typing e finds it.
    QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    return out.toCaseFolded();
}

} // namespace

class DataBrowserModel;

// All state of one browser, owned through the control's dataBrowser field. The tree view, the
// model and the cell delegate each point back at it, and DisposeDataBrowserRecord clears those
// pointers before it frees the record. Rows live in the node tree under root; the view learns of a
// change through the model's begin and end calls, and the caller through Notify.
struct DataBrowserRecord {
    ControlRef control = nullptr;
    DataBrowserCallbacks callbacks{};
    // Stands for container 0. It is not in nodes and has no model index: the model shows it as the
    // invalid index.
    Node root;
    // Holds each row by id, at any depth. It also serves as the test of life: after a callback has
    // run, a Node pointer may be used again only if Find of its saved id still returns that
    // pointer.
    std::unordered_map<DataBrowserItemID, Node*> nodes;
    std::vector<Column> columns;       // in the order added (the model's columns)
    DataBrowserModel* model = nullptr; // the tree's child once the tree is made
    // Once set, the model belongs to the tree and dies with it. Disposal then deletes the model
    // itself only if no tree ever took it over.
    bool modelInTree = false;
    // Turns null by itself when the widget is destroyed, which is why code tests it even long
    // after the browser was connected.
    QPointer<DataBrowserTreeView> tree;

    std::vector<Node*> flat; // every row in display order
    // Cleared by Changed and set again by Flat. It starts true because an empty list is right for
    // a browser without rows.
    bool flatValid = true;
    // Must match the number of nodes with kNodeSelected. SelectionChanged and RemoveNodes are the
    // two places that change the bit, and both change this with it.
    size_t selectedCount = 0;

    DataBrowserPropertyID sortProperty = 0;
    DataBrowserSortOrder sortOrder = kDataBrowserOrderIncreasing;
    // 0 means that no column carries the triangles. The first column added takes the role if none
    // was chosen and the tree exists.
    DataBrowserPropertyID disclosure = 0;
    bool expandableRows = false;
    DataBrowserSelectionFlags selectionFlags = kDataBrowserDragSelect | kDataBrowserCmdTogglesSelection;
    UInt16 rowHeight = 0; // 0: the style's
    DataBrowserTableViewHiliteStyle hilite = kDataBrowserTableViewMinimalHilite;
    DataBrowserAttributes attributes = 0;
    bool hScroll = true, vScroll = true;

    // These two mean something only while editor is not null; GetDataBrowserEditItem answers 0 for
    // both otherwise.
    DataBrowserItemID editItem = 0;
    DataBrowserPropertyID editProperty = 0;
    QPointer<QWidget> editor;
    QPersistentModelIndex clickEdit; // a rename a click asked for, opening after the double-click time
    bool editOpening = false;        // the browser itself opens the field

    DataBrowserItemID dragTarget = 0; // the row a drop would go to, outlined
    DataBrowserItemID dragItem = 0;   // the row under the pointer
    // False makes the next DragMoved ask the callback even for the same row. It separates "no row
    // asked about yet" from dragItem 0, which means the pointer is over no row.
    bool dragOverRows = false;

    std::vector<QMetaObject::Connection> connections; // the view's signals, cut as the browser ends

    // A counter, not a flag, because the two nest: painting raises it, and a cell fetched during
    // the paint raises it again. Changes to rows may run only at 0.
    int busy = 0; // drawing, or inside a callback the view asked
    std::vector<std::function<void()>> pending;
    // True while a flush timer is on its way, so that many deferred changes share one timer.
    bool flushPosted = false;
    int quiet = 0; // the browser itself changes the view: its signals are no user's
    // Set while RemoveNodes takes rows out. Qt then reports the lost selection, but RemoveNodes
    // has already cleared the bits and the count, so SelectionChanged must ignore it.
    bool removing = false;

    QString typed;
    QElapsedTimer typedAt;

    // The cell last asked for, kept while nothing else happened in between.
    Node* cachedNode = nullptr;
    int cachedColumn = -1;
    // The cached cell counts only while this equals stamp. It starts at 0 and stamp at 1, so the
    // empty cache cannot match. As a removal raises stamp too, a new node that lands on a freed
    // node's address cannot pick up the old cell.
    UInt64 cachedStamp = 0;
    UInt64 stamp = 1;
    Cell cached;

    Node* Find(DataBrowserItemID item) {
        if (item == 0)
            return &root;
        auto found = nodes.find(item);
        return found == nodes.end() ? nullptr : found->second;
    }
    // Gives the logical column, or -1 for an unknown property. Property 0 is refused when a column
    // is added, so it gives -1 too, which callers use as "none".
    int ColumnIndex(DataBrowserPropertyID property) const {
        for (size_t i = 0; i < columns.size(); i++)
            if (columns[i].property == property)
                return int(i);
        return -1;
    }
    // Calls the caller's code without raising busy, so rows it adds or removes change at once,
    // before this returns. After a message, look the row up again by its saved id before using a
    // Node pointer.
    void Notify(DataBrowserItemID item, DataBrowserItemNotification message) {
        if (callbacks.itemNotificationCallback != nullptr)
            callbacks.itemNotificationCallback(control, item, message);
    }
    bool AskBoolean(DataBrowserItemID item, DataBrowserPropertyID property, bool otherwise) {
        if (callbacks.itemDataCallback == nullptr)
            return otherwise;
        // The callback's own result is not looked at: only a Boolean actually set in the item data
        // counts, anything else leaves the default. With busy raised, a row change the callback
        // asks for waits, so the caller's nodes stay in place.
        OpaqueDataBrowserItemData data;
        data.property = property;
        busy++;
        callbacks.itemDataCallback(control, item, property, &data, false);
        busy--;
        return data.hasBoolean ? bool(data.boolean) : otherwise;
    }
    // The flags a row keeps from the callback: asked when it is added or
    // updated.
    void AskFlags(Node* n) {
        // Selection and openness survive, since they are not the callback's to say. The three
        // other bits start from nothing, so an answer that went back to its default also clears
        // the old one.
        UInt8 keep = n->bits & (kNodeSelected | kNodeOpen);
        n->bits = keep;
        if (AskBoolean(n->id, kDataBrowserItemIsContainerProperty, false))
            n->bits |= kNodeContainer;
        if (!AskBoolean(n->id, kDataBrowserItemIsActiveProperty, true))
            n->bits |= kNodeInactive;
        if (!AskBoolean(n->id, kDataBrowserItemIsSelectableProperty, true))
            n->bits |= kNodeUnselectable;
    }
    Cell FetchCell(Node* n, int column) {
        // Qt asks for the text, the icon and the alignment of one cell in separate calls to data.
        // Keeping the last cell lets one callback serve the text and the icon, as long as no
        // change raised stamp in between.
        if (cachedNode == n && cachedColumn == column && cachedStamp == stamp)
            return cached;
        Cell cell;
        // Without a data callback, or for a column out of range, the cell stays empty, and the
        // empty cell is cached like any other.
        if (callbacks.itemDataCallback != nullptr && column >= 0 && column < int(columns.size())) {
            OpaqueDataBrowserItemData data;
            data.property = columns[size_t(column)].property;
            busy++;
            callbacks.itemDataCallback(control, n->id, data.property, &data, false);
            busy--;
            cell.text = QStr(data.text);
            // LiveIcon gives null for an icon that is no longer good, and the cell then simply has
            // none. The icon is copied here because the item data releases its reference at the
            // end of the block.
            if (IconRef icon = LiveIcon(data.icon)) {
                cell.icon = icon->icon;
                cell.hasIcon = true;
            }
            cell.hasDate = data.hasDate;
            cell.date = data.date;
            cell.dayOnly = data.dayOnly;
        }
        cachedNode = n;
        cachedColumn = column;
        cachedStamp = stamp;
        cached = cell;
        return cell;
    }
    // Call after any change to which rows exist or to their order, once the children lists are
    // right and before the view is told that the change is complete. It drops both the cached cell
    // and the flat list. A change of content alone needs just stamp++.
    void Changed() {
        stamp++;
        flatValid = false;
    }
    // Walks depth first with each parent before its rows, and numbers flatRow on the way. With A
    // (holding a1 and a2) and B at the top, the rows are A 0, a1 1, a2 2, B 3. No test for open is
    // needed, because a closed container has no children. The list is rebuilt in place, so a loop
    // that lets the caller change rows should work on a copy.
    const std::vector<Node*>& Flat() {
        if (!flatValid) {
            flat.clear();
            flat.reserve(nodes.size());
            std::function<void(Node*)> walk = [&](Node* p) {
                for (Node* c : p->children) {
                    c->flatRow = int(flat.size());
                    flat.push_back(c);
                    if (!c->children.empty())
                        walk(c);
                }
            };
            walk(&root);
            flatValid = true;
        }
        return flat;
    }
    // Changes asked while the view draws or asks a callback wait until it
    // is done; everything else runs now, after what waits.
    bool Defer(std::function<void()> work) {
        // False means "not deferred, go on yourself"; true means the work is queued and the caller
        // must return. The false path first runs what was queued, which may remove rows, so nodes
        // looked up before the call must be looked up again.
        if (busy == 0) {
            RunPending();
            return false;
        }
        pending.push_back(std::move(work));
        // Without a tree there is nothing to hang a timer on. The work then stays in the queue
        // until a later call runs it.
        if (!flushPosted && tree != nullptr) {
            flushPosted = true;
            PostFlush();
        }
        return true;
    }
    void PostFlush();
    // Runs the queue in the order asked. Each job leaves the queue before it runs, because jobs
    // call the public functions, which come back into RunPending and would otherwise run the same
    // job again. The loop stops if busy is raised.
    void RunPending() {
        while (busy == 0 && !pending.empty()) {
            auto work = std::move(pending.front());
            pending.erase(pending.begin());
            work();
        }
    }

    QModelIndex IndexOf(Node* n, int column = 0) const;
    void SortList(std::vector<Node*>& list);
    // Whether the rows from `first` on are in the sort order, the first of
    // them not before the row ahead of it.
    bool AppendedInOrder(Node* container, size_t first);
    void Sort(Node* container, bool notify);
    void SortAll(bool notify);
    OSStatus Add(Node* container, ItemCount count, const DataBrowserItemID* items);
    void RemoveNodes(std::vector<Node*> doomed);
    void CloseNode(Node* n, bool user);
    bool OpenNode(Node* n, bool user);
    void SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void ApplySelection(const std::vector<Node*>& chosen, DataBrowserSetOption operation);
    void Reveal(Node* n, DataBrowserPropertyID property, DataBrowserRevealOptions options);
    bool BeginEdit(Node* n, DataBrowserPropertyID property);
    void SetSort(DataBrowserPropertyID property, DataBrowserSortOrder order, bool user);
    void ApplyViewSettings();
    int VisualColumn(DataBrowserPropertyID property) const;
    DataBrowserPropertyID RenameColumn() const;
    void RunDrag();
    void DragMoved(DragRef drag, bool entering);
    void DeleteTree(Node* n);
};

// Shows the node tree to Qt. Each index carries its Node pointer, so finding a row needs no
// search. The model changes nothing by itself: the record edits the children lists between the
// matching Begin and End calls below. With a null record it is an empty model, which is how it
// outlives the browser inside a tree that is still there.
class DataBrowserModel : public QAbstractItemModel {
public:
    explicit DataBrowserModel(DataBrowserRecord* r) : record(r) {}
    DataBrowserRecord* record;

    // The invalid index stands for the root, as Qt has it. Code that means a row and not the root
    // must test isValid first, as flags, data and setData do.
    Node* NodeOf(const QModelIndex& index) const {
        if (record == nullptr)
            return nullptr;
        return index.isValid() ? static_cast<Node*>(index.internalPointer()) : &record->root;
    }
    QModelIndex Make(Node* n, int column) const { return createIndex(n->row, column, n); }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        Node* p = NodeOf(parent);
        // By Qt's convention only cells in column 0 have children, so a parent index in any other
        // column has none. rowCount and hasChildren keep to the same rule.
        if (p == nullptr || row < 0 || column < 0 || column >= int(record->columns.size()) ||
            size_t(row) >= p->children.size() || (parent.isValid() && parent.column() != 0))
            return {};
        return createIndex(row, column, p->children[size_t(row)]);
    }
    QModelIndex parent(const QModelIndex& child) const override {
        Node* n = child.isValid() ? NodeOf(child) : nullptr;
        // Rows at the top level have the root as parent, and the root has no index, so they answer
        // the invalid one.
        if (n == nullptr || n->parent == nullptr || n->parent == &record->root)
            return {};
        return createIndex(n->parent->row, 0, n->parent);
    }
    int rowCount(const QModelIndex& parent) const override {
        Node* p = NodeOf(parent);
        if (p == nullptr || (parent.isValid() && parent.column() != 0))
            return 0;
        return int(p->children.size());
    }
    int columnCount(const QModelIndex&) const override {
        return record != nullptr ? int(record->columns.size()) : 0;
    }
    bool hasChildren(const QModelIndex& parent) const override {
        Node* p = NodeOf(parent);
        if (p == nullptr || (parent.isValid() && parent.column() != 0))
            return false;
        // A container says yes even while rowCount is 0. That gives a closed container its
        // triangle, though its rows are added only after it opens. For the root, only actual rows
        // count.
        return !parent.isValid() ? !p->children.empty() : (p->bits & kNodeContainer) != 0;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Node* n = index.isValid() ? NodeOf(index) : nullptr;
        if (n == nullptr)
            return Qt::NoItemFlags;
        // An inactive row stays enabled: it can still be selected and dragged, and is only drawn
        // grey through ForegroundRole.
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
        if (!(n->bits & kNodeUnselectable))
            f |= Qt::ItemIsSelectable;
        // A cell is editable only for the moment the browser opens a field itself, or while a
        // click has a rename waiting on that very cell. Otherwise Qt finds it read-only and opens
        // no field.
        if (record->editOpening || record->clickEdit == index)
            f |= Qt::ItemIsEditable;
        // Tells the view it need not ask about children of plain rows. It follows the container
        // bit, so a row whose answer changes must go through AskFlags.
        if (!(n->bits & kNodeContainer))
            f |= Qt::ItemNeverHasChildren;
        return f;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        Node* n = index.isValid() ? NodeOf(index) : nullptr;
        if (n == nullptr || index.column() >= int(record->columns.size()))
            return {};
        const Column& column = record->columns[size_t(index.column())];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: {
            if (column.type == kDataBrowserIconType)
                return {};
            Cell cell = record->FetchCell(n, index.column());
            if (column.type == kDataBrowserDateTimeType && cell.hasDate) {
                CFAbsoluteTime at = 0;
                UCConvertLongDateTimeToCFAbsoluteTime(cell.date, &at);
                // Core Foundation counts seconds from the start of 2001 and Qt milliseconds from
                // 1970, both in UTC. The 31 years between have 8 leap days: 11323 days of 86400
                // seconds are 978307200. An absolute time of 0 thus gives 978307200000 ms, 1
                // January 2001. A date column whose callback set no date falls through to the
                // plain text.
                QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64((at + 978307200.0) * 1000.0));
                if (cell.dayOnly)
                    return QLocale::system().toString(when.date(), QLocale::ShortFormat);
                return QLocale::system().toString(when, QLocale::ShortFormat);
            }
            return Shown(cell.text);
        }
        case Qt::EditRole:
            // The raw text, without Shown's escapes. A rename that started from the escaped form
            // would write the escapes into the name.
            return record->FetchCell(n, index.column()).text;
        case Qt::DecorationRole: {
            if (column.type != kDataBrowserIconAndTextType && column.type != kDataBrowserIconType)
                return {};
            Cell cell = record->FetchCell(n, index.column());
            return cell.hasIcon ? QVariant(cell.icon) : QVariant();
        }
        case Qt::TextAlignmentRole: {
            SInt16 just = column.header.btnFontStyle.just;
            // 1 centres, -1 aligns right, and any other value aligns left. headerData uses the
            // same rule, so a title lines up with its cells.
            Qt::Alignment a = just == 1 ? Qt::AlignHCenter : just == -1 ? Qt::AlignRight : Qt::AlignLeft;
            return QVariant::fromValue(a | Qt::AlignVCenter);
        }
        case Qt::ForegroundRole:
            if (n->bits & kNodeInactive)
                return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
            return {};
        default:
            return {};
        }
    }
    // Where a rename ends up: the delegate commits the field here, and the callback gets the new
    // text with its last argument true. The result follows the callback, so a refused name changes
    // nothing in the view.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        Node* n = index.isValid() ? NodeOf(index) : nullptr;
        if (n == nullptr || role != Qt::EditRole || record->callbacks.itemDataCallback == nullptr)
            return false;
        OpaqueDataBrowserItemData data;
        data.property = record->columns[size_t(index.column())].property;
        data.text = CFStr(value.toString());
        // Saved before the callback because the row may be gone after it. The id is then looked up
        // and compared with the pointer, which needs no read through n.
        ControlRef control = record->control;
        DataBrowserItemID id = n->id;
        record->busy++;
        OSStatus err = record->callbacks.itemDataCallback(control, id, data.property, &data, true);
        record->busy--;
        // The cell fetched for the edit still holds the old name; raising stamp makes the next
        // FetchCell ask the callback again.
        record->stamp++;
        if (err == noErr && record->Find(id) == n)
            Q_EMIT dataChanged(Make(n, 0), Make(n, columnCount({}) - 1));
        return err == noErr;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (record == nullptr || orientation != Qt::Horizontal || section < 0 ||
            section >= int(record->columns.size()))
            return {};
        const Column& column = record->columns[size_t(section)];
        if (role == Qt::DisplayRole)
            return QStr(column.header.titleString);
        if (role == Qt::TextAlignmentRole) {
            SInt16 just = column.header.btnFontStyle.just;
            Qt::Alignment a = just == 1 ? Qt::AlignHCenter : just == -1 ? Qt::AlignRight : Qt::AlignLeft;
            return QVariant::fromValue(a | Qt::AlignVCenter);
        }
        return {};
    }

    // Signals are protected: the record drives them through these.
    void BeginInsert(Node* p, int first, int last) {
        beginInsertRows(p == &record->root ? QModelIndex() : Make(p, 0), first, last);
    }
    void EndInsert() { endInsertRows(); }
    void BeginRemove(Node* p, int first, int last) {
        beginRemoveRows(p == &record->root ? QModelIndex() : Make(p, 0), first, last);
    }
    void EndRemove() { endRemoveRows(); }
    void BeginColumns(int first) { beginInsertColumns({}, first, first); }
    void EndColumns() { endInsertColumns(); }
    void BeginLayout() { Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint); }
    // Persistent indexes (the selection, the current row, the open rows) remember a node and the
    // row it had. This gives each its node's present row: a node that moved from row 0 to row 3
    // keeps its column and gets row 3. The children must be renumbered before this runs, or the
    // indexes would point at the wrong rows.
    void EndLayout() {
        QModelIndexList from = persistentIndexList(), to;
        to.reserve(from.size());
        for (const QModelIndex& i : from) {
            Node* n = static_cast<Node*>(i.internalPointer());
            to.push_back(n != nullptr ? createIndex(n->row, i.column(), n) : QModelIndex());
        }
        changePersistentIndexList(from, to);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    // Repaints whole rows, from the first column to the last. An empty range, or a browser with no
    // columns yet, has no valid corner indexes, so nothing is sent.
    void Refresh(Node* p, int first, int last) {
        if (first > last || columnCount({}) == 0)
            return;
        QModelIndex a = createIndex(first, 0, p->children[size_t(first)]);
        QModelIndex b = createIndex(last, columnCount({}) - 1, p->children[size_t(last)]);
        Q_EMIT dataChanged(a, b);
    }
    void HeaderChanged() { Q_EMIT headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount({}) - 1)); }
    // With null, the model lets go of the record and looks empty to the view. This has to happen
    // before the nodes are freed, because the view's indexes hold pointers to them.
    void Reset(DataBrowserRecord* r) {
        beginResetModel();
        record = r;
        endResetModel();
    }
};

QModelIndex DataBrowserRecord::IndexOf(Node* n, int column) const {
    // The root, like null, gives the invalid index.
    if (n == nullptr || n == &root || model == nullptr)
        return {};
    return model->Make(n, column);
}

void DataBrowserRecord::PostFlush() {
    QPointer<DataBrowserTreeView> view = tree;
    DataBrowserRecord* self = this;
    // A timer of 0 runs once control is back in the event loop, after the paint or callback that
    // queued the work. The view is its context, so the timer dies with the view; comparing the
    // record catches a browser that ended while its view lived on. flushPosted is cleared first so
    // that the jobs can post a new flush.
    QTimer::singleShot(0, view.data(), [view, self] {
        if (view == nullptr || view->record != self)
            return;
        self->flushPosted = false;
        self->RunPending();
    });
}

namespace {

// A stable merge sort that stays inside the list whatever the comparison
// answers, even one that contradicts itself.
template <class Less> void MergeSort(std::vector<Node*>& items, Less less) {
    // Merges runs of 1, then 2, then 4 rows and so on, between the list and a buffer. The
    // comparison only picks which of two valid places to copy from, so no answer can lead outside
    // the list, which std::sort does not promise for an inconsistent comparison.
    size_t n = items.size();
    if (n < 2)
        return;
    std::vector<Node*> buffer(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t low = 0; low < n; low += 2 * width) {
            // Both ends are cut to the list's length. With 5 rows and width 2, the pass at low 4
            // has mid = min(6, 5) = 5 and high = 5: an empty right half, and the single row left
            // over is copied as it is.
            size_t mid = std::min(low + width, n), high = std::min(low + 2 * width, n);
            size_t i = low, j = mid, k = low;
            // The right-hand row goes first only if it is strictly less. Equal rows therefore keep
            // their order, which makes the sort stable.
            while (i < mid && j < high)
                buffer[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
            while (i < mid)
                buffer[k++] = items[i++];
            while (j < high)
                buffer[k++] = items[j++];
        }
        items.swap(buffer);
    }
}

// Rows before from must already be numbered rightly; an insertion or removal at a place disturbs
// only those from there on.
void Renumber(Node* p, size_t from = 0) {
    for (size_t i = from; i < p->children.size(); i++)
        p->children[i]->row = int(i);
}

} // namespace

// Orders a plain list and nothing else. The caller numbers the rows and tells the view, which lets
// Add sort new rows before the view knows of them. No compare callback or no sort property leaves
// the list as it is.
void DataBrowserRecord::SortList(std::vector<Node*>& list) {
    if (callbacks.itemCompareCallback == nullptr || sortProperty == 0 || list.size() < 2)
        return;
    bool decreasing = sortOrder == kDataBrowserOrderDecreasing;
    auto compare = callbacks.itemCompareCallback;
    ControlRef c = control;
    DataBrowserPropertyID property = sortProperty;
    busy++;
    MergeSort(list, [&](Node* a, Node* b) {
        // Decreasing order swaps the two rows instead of negating the answer. Negation would call
        // two equal rows less than each other; swapped, they stay equal and keep their order.
        return decreasing ? compare(c, b->id, a->id, property) : compare(c, a->id, b->id, property);
    });
    busy--;
}

// Needs a compare callback and a sort property, which Add tests beforehand. Each new row is
// compared only with the one ahead of it, so 10 rows added after 1000 cost at most 10 comparisons,
// not a sort of 1010.
bool DataBrowserRecord::AppendedInOrder(Node* container, size_t first) {
    const std::vector<Node*>& rows = container->children;
    bool decreasing = sortOrder == kDataBrowserOrderDecreasing;
    auto compare = callbacks.itemCompareCallback;
    bool ordered = true;
    busy++;
    // Starting at first compares the first new row with the last old one. For first 0 there is no
    // row ahead, hence the start at 1.
    for (size_t i = std::max<size_t>(first, 1); i < rows.size() && ordered; i++)
        ordered = !(decreasing ? compare(control, rows[i - 1]->id, rows[i]->id, sortProperty)
                               : compare(control, rows[i]->id, rows[i - 1]->id, sortProperty));
    busy--;
    return ordered;
}

// Sorts the rows directly in one container, not deeper ones. It does not tell the view: call it
// between BeginLayout and EndLayout, with Changed before the end.
void DataBrowserRecord::Sort(Node* container, bool notify) {
    if (callbacks.itemCompareCallback == nullptr || sortProperty == 0 || container->children.size() < 2)
        return;
    if (notify)
        Notify(container->id, kDataBrowserContainerSorting);
    // The message above may have removed the container, so it is looked up again before its
    // children are touched.
    if (Find(container->id) != container)
        return;
    SortList(container->children);
    Renumber(container);
    if (notify)
        Notify(container->id, kDataBrowserContainerSorted);
}

void DataBrowserRecord::SortAll(bool notify) {
    if (callbacks.itemCompareCallback == nullptr || sortProperty == 0)
        return;
    model->BeginLayout();
    std::vector<Node*> containers{&root};
    // The list grows while it is walked, so the loop goes by index; an iterator would not survive
    // push_back. It gathers each container that has rows, at any depth.
    for (size_t i = 0; i < containers.size(); i++) {
        for (Node* c : containers[i]->children)
            if (!c->children.empty())
                containers.push_back(c);
    }
    for (Node* c : containers)
        Sort(c, false);
    Changed();
    model->EndLayout();
    // The messages wait until EndLayout has run, so a callback that looks at rows finds the new
    // order complete.
    if (notify)
        for (Node* c : containers)
            if (Find(c->id) == c) {
                Notify(c->id, kDataBrowserContainerSorting);
                Notify(c->id, kDataBrowserContainerSorted);
            }
}

// Works in stages: make nodes and enter them in nodes, ask the callback for their flags, put them
// into the container between the model's calls, then send the messages. An id refused along the
// way does not stop the others; the error is returned after the rest were added.
OSStatus DataBrowserRecord::Add(Node* container, ItemCount count, const DataBrowserItemID* items) {
    OSStatus result = noErr;
    std::vector<Node*> added;
    added.reserve(count);
    nodes.reserve(nodes.size() + count);
    for (ItemCount i = 0; i < count; i++) {
        // Without a list the ids are made up from 1: a count of 3 gives 1, 2 and 3. Those already
        // in use are refused like any other duplicate.
        DataBrowserItemID id = items != nullptr ? items[i] : DataBrowserItemID(i + 1);
        // The new node enters nodes at once, so an id that occurs twice in the same call is caught
        // as well.
        if (id == 0 || nodes.count(id) != 0) {
            result = errDataBrowserItemNotAdded;
            continue;
        }
        auto* n = new (std::nothrow) Node;
        if (n == nullptr) {
            // The rows made before memory ran out are still added below; the error tells the
            // caller that the list is incomplete.
            result = memFullErr;
            break;
        }
        n->id = id;
        n->parent = container;
        nodes.emplace(id, n);
        added.push_back(n);
    }
    if (added.empty())
        return result;
    // Asked before the rows are in the container, so the view sees them with the right flags from
    // the start. AskFlags keeps busy raised around its callbacks, so a removal asked there waits
    // and the pointers in added stay good.
    for (Node* n : added)
        AskFlags(n);
    // The ids are kept apart because added is moved from below, and because a message may lead the
    // caller to remove rows that come later in the list.
    std::vector<DataBrowserItemID> ids;
    ids.reserve(added.size());
    for (Node* n : added)
        ids.push_back(n->id);
    // Into an empty container the new rows go sorted in one step; beside
    // other rows they are appended and the container sorted again.
    if (container->children.empty()) {
        // Sorted before the view is told, so it hears of one insertion in the final order and
        // needs no layout change after it.
        SortList(added);
        model->BeginInsert(container, 0, int(added.size()) - 1);
        container->children = std::move(added);
        Renumber(container);
        Changed();
        model->EndInsert();
    } else {
        int first = int(container->children.size());
        model->BeginInsert(container, first, first + int(added.size()) - 1);
        container->children.insert(container->children.end(), added.begin(), added.end());
        Renumber(container, size_t(first));
        Changed();
        model->EndInsert();
        // Rows that sort after every row there already (a report growing
        // at its end) keep their place: no sort of the whole container.
        if (callbacks.itemCompareCallback != nullptr && sortProperty != 0 &&
            !AppendedInOrder(container, size_t(first))) {
            // A sort here moves old rows as well, so it goes out as a layout change, which carries
            // the selection and the open containers along.
            model->BeginLayout();
            Sort(container, false);
            Changed();
            model->EndLayout();
        }
    }
    // A row that an earlier message led the caller to remove gets no message of its own.
    for (DataBrowserItemID id : ids)
        if (Node* n = Find(id); n != nullptr && n->parent == container)
            Notify(id, kDataBrowserItemAdded);
    return result;
}

// Frees the row and all below it and takes their ids out of nodes. It does not touch the parent's
// children list: RemoveNodes has erased the row there before, and disposal is about to drop the
// root itself.
void DataBrowserRecord::DeleteTree(Node* n) {
    for (Node* c : n->children)
        DeleteTree(c);
    nodes.erase(n->id);
    delete n;
}

// Takes the rows out of the view (a container's rows with it), then tells
// the caller of each, its rows before it.
void DataBrowserRecord::RemoveNodes(std::vector<Node*> doomed) {
    if (doomed.empty())
        return;
    // A row whose container goes too goes with it. Looked up in a set: a
    // container of 100,000 rows closes in one pass, not one search a row.
    const std::unordered_set<Node*> going(doomed.begin(), doomed.end());
    std::unordered_set<Node*> taken;
    std::vector<Node*> tops;
    // Keeps only the topmost rows of what is to go. For A, A's child a1 and B, the climb from a1
    // meets A, so the result is A and B, and a1 goes with A. A row given twice is taken once.
    for (Node* n : doomed) {
        bool under = false;
        for (Node* a = n->parent; a != nullptr && !under; a = a->parent)
            under = going.count(a) != 0;
        if (!under && taken.insert(n).second)
            tops.push_back(n);
    }
    std::vector<DataBrowserItemID> told, deselected;
    // Lists children before their container, the order in which the messages go out. It also
    // clears the selected bits and the count itself, because SelectionChanged ignores what Qt
    // reports during a removal.
    std::function<void(Node*)> collect = [&](Node* n) {
        for (Node* c : n->children)
            collect(c);
        told.push_back(n->id);
        if (n->bits & kNodeSelected) {
            n->bits &= UInt8(~kNodeSelected);
            selectedCount--;
            deselected.push_back(n->id);
        }
    };
    for (Node* n : tops)
        collect(n);
    // A rename open on a row that is going is closed without saving, while the row and its index
    // still exist.
    if (editor != nullptr && std::find(told.begin(), told.end(), editItem) != told.end() && tree != nullptr)
        tree->CloseOpenEditor(false);
    // By parent, bottom to top in runs, so the view hears few removals.
    std::sort(tops.begin(), tops.end(), [](Node* a, Node* b) {
        return a->parent != b->parent ? a->parent < b->parent : a->row > b->row;
    });
    removing = true;
    quiet++;
    size_t i = 0;
    while (i < tops.size()) {
        Node* p = tops[i]->parent;
        size_t j = i;
        while (j + 1 < tops.size() && tops[j + 1]->parent == p && tops[j + 1]->row == tops[j]->row - 1)
            j++;
        // The list runs downwards, so the run's start at i is its highest row and its end at j the
        // lowest.
        int first = tops[j]->row, last = tops[i]->row;
        model->BeginRemove(p, first, last);
        p->children.erase(p->children.begin() + first, p->children.begin() + last + 1);
        Renumber(p, size_t(first));
        Changed();
        model->EndRemove();
        i = j + 1;
    }
    quiet--;
    removing = false;
    if (dragTarget != 0 && std::find(told.begin(), told.end(), dragTarget) != told.end())
        dragTarget = 0;
    // The nodes are freed only now that the view has let go of their indexes, yet before any
    // message. A callback told of a removal therefore finds the id already unknown and may add it
    // again.
    for (Node* n : tops)
        DeleteTree(n);
    // Deselection is told before removal. The selection as a whole is reported once at the end,
    // with item 0, and only if a selected row was among those that went.
    for (DataBrowserItemID id : deselected)
        Notify(id, kDataBrowserItemDeselected);
    for (DataBrowserItemID id : told)
        Notify(id, kDataBrowserItemRemoved);
    if (!deselected.empty())
        Notify(0, kDataBrowserSelectionSetChanged);
}

// True means that the container is open afterwards, even if it was open before. False means it is
// no container, or that the callback refused a user's click; the program's own calls are not put
// to that question.
bool DataBrowserRecord::OpenNode(Node* n, bool user) {
    if (n == &root || !(n->bits & kNodeContainer))
        return false;
    if (n->bits & kNodeOpen)
        return true;
    if (user && !AskBoolean(n->id, kDataBrowserContainerIsOpenableProperty, true))
        return false;
    // Set before any message, because AddDataBrowserItems accepts rows only into an open container
    // and the caller fills it when told that it opened.
    n->bits |= kNodeOpen;
    if (tree != nullptr) {
        // Expanding makes the tree send its expanded signal, whose handler would treat this as a
        // user's click. quiet makes it stand aside.
        quiet++;
        tree->expand(IndexOf(n));
        quiet--;
    }
    DataBrowserItemID id = n->id;
    if (user)
        Notify(id, kDataBrowserUserToggledContainer);
    if (Find(id) == n)
        Notify(id, kDataBrowserContainerOpened);
    return true;
}

// The order matters: the closing message goes out while the rows are still there, then the rows
// are removed, then the open bit falls, and the closed message comes last. The rows are really
// gone afterwards; opening again starts empty. The container is looked up again after each
// message, as the callback may remove it.
void DataBrowserRecord::CloseNode(Node* n, bool user) {
    if (n == &root || !(n->bits & kNodeOpen))
        return;
    if (user && !AskBoolean(n->id, kDataBrowserContainerIsClosableProperty, true)) {
        // When the user clicked, the view has already collapsed the row. A refusal opens it again
        // to match the record.
        if (tree != nullptr && Find(n->id) == n) {
            quiet++;
            tree->expand(IndexOf(n));
            quiet--;
        }
        return;
    }
    DataBrowserItemID id = n->id;
    if (user)
        Notify(id, kDataBrowserUserToggledContainer);
    if (Find(id) != n)
        return;
    Notify(id, kDataBrowserContainerClosing);
    if (Find(id) != n)
        return;
    // RemoveNodes takes its list by value. That copy is needed, because it erases from this same
    // children list as it goes.
    RemoveNodes(n->children);
    if (Find(id) != n)
        return;
    n->bits &= UInt8(~kNodeOpen);
    if (tree != nullptr) {
        quiet++;
        tree->collapse(IndexOf(n));
        quiet--;
    }
    Notify(id, kDataBrowserContainerClosed);
}

// The one path by which a change of selection in Qt, whether by mouse, key or ApplySelection,
// reaches the nodes and the caller. It turns Qt's ranges into single rows, updates bits and count,
// then sends the messages.
void DataBrowserRecord::SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (removing)
        return;
    std::vector<DataBrowserItemID> on, off;
    auto walk = [&](const QItemSelection& ranges, bool select, std::vector<DataBrowserItemID>& out) {
        for (const QItemSelectionRange& range : ranges) {
            Node* p = model->NodeOf(range.parent());
            if (p == nullptr)
                continue;
            for (int r = range.top(); r <= range.bottom() && size_t(r) < p->children.size(); r++) {
                Node* n = p->children[size_t(r)];
                bool was = (n->bits & kNodeSelected) != 0;
                // Only a real change is counted. A row covered by two ranges, or already in the
                // wanted state, is passed over, which keeps selectedCount right and sends one
                // message a row.
                if (was == select)
                    continue;
                if (select) {
                    n->bits |= kNodeSelected;
                    selectedCount++;
                } else {
                    n->bits &= UInt8(~kNodeSelected);
                    selectedCount--;
                }
                out.push_back(n->id);
            }
        }
    };
    walk(deselected, false, off);
    walk(selected, true, on);
    if (on.empty() && off.empty())
        return;
    stamp++;
    // All bits are set before the first message, so a callback that asks for the selection sees
    // the finished one.
    for (DataBrowserItemID id : off)
        Notify(id, kDataBrowserItemDeselected);
    for (DataBrowserItemID id : on)
        Notify(id, kDataBrowserItemSelected);
    Notify(0, kDataBrowserSelectionSetChanged);
}

// Changes no node itself: it hands ranges to Qt's selection model, whose signal brings
// SelectionChanged to set the bits and tell the caller. The messages thus go out before this
// returns.
void DataBrowserRecord::ApplySelection(const std::vector<Node*>& chosen, DataBrowserSetOption operation) {
    if (tree == nullptr || columns.empty())
        return;
    // Runs of neighbouring rows become one range each.
    std::vector<Node*> list = chosen;
    // Sorting puts rows of one parent next to each other, in order. Rows 2, 3, 4 and 9 become two
    // ranges, 2 to 4 and 9. Duplicates are dropped as they would break a run.
    std::sort(list.begin(), list.end(), [](Node* a, Node* b) {
        return a->parent != b->parent ? a->parent < b->parent : a->row < b->row;
    });
    list.erase(std::unique(list.begin(), list.end()), list.end());
    QItemSelection selection;
    int last = int(columns.size()) - 1;
    size_t i = 0;
    while (i < list.size()) {
        size_t j = i;
        while (j + 1 < list.size() && list[j + 1]->parent == list[i]->parent &&
               list[j + 1]->row == list[j]->row + 1)
            j++;
        selection.append(QItemSelectionRange(IndexOf(list[i], 0), IndexOf(list[j], last)));
        i = j + 1;
    }
    QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Rows;
    switch (operation) {
    case kDataBrowserItemsAssign:
        flags |= QItemSelectionModel::ClearAndSelect;
        break;
    case kDataBrowserItemsToggle:
        flags |= QItemSelectionModel::Toggle;
        break;
    case kDataBrowserItemsRemove:
        flags |= QItemSelectionModel::Deselect;
        break;
    default:
        flags |= QItemSelectionModel::Select;
        break;
    }
    // An empty list means "select nothing" for Assign and so clears the selection; for the other
    // operations there is nothing to do.
    if (selection.isEmpty() && operation != kDataBrowserItemsAssign)
        return;
    if (selection.isEmpty())
        tree->selectionModel()->clearSelection();
    else
        tree->selectionModel()->select(selection, flags);
}

void DataBrowserRecord::Reveal(Node* n, DataBrowserPropertyID property, DataBrowserRevealOptions options) {
    if (tree == nullptr || n == &root)
        return;
    // An unknown property, such as the 0 that the contextual menu passes, falls back to the first
    // column.
    int column = std::max(0, ColumnIndex(property));
    QModelIndex index = IndexOf(n, column);
    if (!(options & kDataBrowserRevealWithoutSelecting)) {
        // The revealed row becomes the selection and the current row, so
        // that keys and the next find go on from it.
        ApplySelection({n}, kDataBrowserItemsAssign);
        if (Find(n->id) != n)
            return;
        // NoUpdate moves only the keyboard's row and leaves the selection just made as it is.
        quiet++;
        tree->selectionModel()->setCurrentIndex(IndexOf(n, column), QItemSelectionModel::NoUpdate);
        quiet--;
    }
    if (Find(n->id) == n)
        tree->scrollTo(index, (options & kDataBrowserRevealAndCenterInView)
                                  ? QAbstractItemView::PositionAtCenter
                                  : QAbstractItemView::EnsureVisible);
}

// The disclosure column comes first if it may be changed, else the leftmost such column as the
// user has arranged them. 0 means that none can be renamed, and BeginEdit then refuses because no
// column has property 0.
DataBrowserPropertyID DataBrowserRecord::RenameColumn() const {
    int d = ColumnIndex(disclosure);
    if (d >= 0 && (columns[size_t(d)].flags & kDataBrowserPropertyIsMutable))
        return disclosure;
    if (tree != nullptr)
        for (int v = 0; v < int(columns.size()); v++) {
            int logical = tree->header()->logicalIndex(v);
            if (logical >= 0 && (columns[size_t(logical)].flags & kDataBrowserPropertyIsMutable))
                return columns[size_t(logical)].property;
        }
    return 0;
}

// Opens a rename for the program or a key press. Another rename still open is saved first. The
// caller's data callback must say that the item is editable, as no answer counts as no.
bool DataBrowserRecord::BeginEdit(Node* n, DataBrowserPropertyID property) {
    int column = ColumnIndex(property);
    if (tree == nullptr || n == &root || column < 0)
        return false;
    if (editor != nullptr)
        tree->CloseOpenEditor(true);
    DataBrowserItemID id = n->id;
    bool editable = AskBoolean(id, kDataBrowserItemIsEditableProperty, false);
    if (!editable || Find(id) != n)
        return false;
    QModelIndex index = IndexOf(n, column);
    tree->scrollTo(index);
    editOpening = true;
    // The tree's own three-argument edit hides Qt's one-argument version, hence the cast. Qt's
    // version comes back into that override, which lets the call through because editOpening is
    // set. Whether a field really opened shows in editor, which the delegate's createEditor fills.
    static_cast<QAbstractItemView*>(tree)->edit(index);
    editOpening = false;
    return editor != nullptr;
}

// Also called with the present values, only to draw the sort arrow anew after a click on a column
// that cannot sort, or after a column was added. Rows are sorted only if the property or the order
// differs.
void DataBrowserRecord::SetSort(DataBrowserPropertyID property, DataBrowserSortOrder order, bool user) {
    bool changed = property != sortProperty || order != sortOrder;
    sortProperty = property;
    sortOrder =
        order == kDataBrowserOrderDecreasing ? kDataBrowserOrderDecreasing : kDataBrowserOrderIncreasing;
    if (tree != nullptr) {
        int column = ColumnIndex(sortProperty);
        quiet++;
        // A sort property without a column of its own is allowed: the rows are still ordered by
        // it, and the header shows no arrow.
        tree->header()->setSortIndicatorShown(column >= 0);
        if (column >= 0)
            tree->header()->setSortIndicator(
                column, sortOrder == kDataBrowserOrderDecreasing ? Qt::DescendingOrder : Qt::AscendingOrder);
        quiet--;
    }
    if (changed)
        SortAll(true);
    if (changed && user)
        Notify(0, kDataBrowserUserStateChanged);
}

int DataBrowserRecord::VisualColumn(DataBrowserPropertyID property) const {
    int column = ColumnIndex(property);
    return column < 0 || tree == nullptr ? -1 : tree->header()->visualIndex(column);
}

namespace {

// Cells drawn by the desktop's style, rows of the browser's height, the row
// a drag would drop on outlined, and the rename field remembered.
class CellDelegate : public QStyledItemDelegate {
public:
    CellDelegate(DataBrowserRecord* r, QObject* parent) : QStyledItemDelegate(parent), record(r) {}
    DataBrowserRecord* record;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A row height of 0 leaves the style's own. The tree has uniform row heights, so a change
        // shows after a new layout, which SetDataBrowserTableViewRowHeight asks for.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (record != nullptr && record->rowHeight != 0)
            size.setHeight(record->rowHeight);
        return size;
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        auto* n = static_cast<Node*>(index.internalPointer());
        if (record != nullptr && n != nullptr && record->dragTarget != 0 && n->id == record->dragTarget) {
            painter->save();
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 2));
            // A pen 2 wide reaches 1 pixel to either side of its line. Drawing 1 pixel further in
            // keeps the outline inside the cell, so repainting a neighbour does not cut into it.
            painter->drawRect(option.rect.adjusted(1, 1, -1, -1));
            painter->restore();
        }
    }
    // Opens Qt's protected initStyleOption to GetDataBrowserItemPartBounds, which then measures
    // with the same text, icon and font that painting uses.
    void Prepare(QStyleOptionViewItem* option, const QModelIndex& index) const {
        initStyleOption(option, index);
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // This is how the record learns of the open field. BeginEdit and the tree's edit read
        // editor afterwards to see whether one was made.
        if (record != nullptr)
            record->editor = editor;
        return editor;
    }
};

} // namespace

// --- The tree view's own behaviour --------------------------------------------

QWidget* DataBrowserTreeView::OpenEditor() const {
    return record != nullptr ? record->editor.data() : nullptr;
}

void DataBrowserTreeView::CloseOpenEditor(bool commit) {
    QWidget* editor = OpenEditor();
    if (editor == nullptr)
        return;
    // Saving runs the delegate and then setData with the caller's callback, which may itself end
    // the edit or the browser. The record and the editor are compared again below before the field
    // is closed.
    if (commit)
        commitData(editor);
    if (record != nullptr && record->editor == editor)
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool DataBrowserTreeView::event(QEvent* e) {
    if (e->type() != QEvent::KeyPress)
        return QTreeView::event(e);
    // Holds the key for as long as Qt delivers it, so that code called from inside can ask which
    // key is behind it. The former value is put back, not cleared, because a key press may be
    // delivered while another is still being handled.
    int before = deliveredKey;
    deliveredKey = static_cast<QKeyEvent*>(e)->key();
    bool result = QTreeView::event(e);
    deliveredKey = before;
    return result;
}

void DataBrowserTreeView::paintEvent(QPaintEvent* e) {
    if (record == nullptr)
        return QTreeView::paintEvent(e);
    DataBrowserRecord* r = record;
    // Each paint starts with fresh answers, while within one paint the cached cell still saves a
    // second question for the same cell.
    r->stamp++;
    r->busy++;
    QTreeView::paintEvent(e);
    r->busy--;
    // What the callbacks asked while the rows were drawn happens now.
    if (r->busy == 0 && !r->pending.empty())
        QTimer::singleShot(0, this, [this, r] {
            if (record == r)
                r->RunPending();
        });
}

void DataBrowserTreeView::keyPressEvent(QKeyEvent* e) {
    DataBrowserRecord* r = record;
    bool rename = e->key() == Qt::Key_F2 || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (r != nullptr && rename && e->modifiers() == Qt::NoModifier && state() != EditingState) {
        // A rename by key needs exactly one selected row and a column that may be changed. If no
        // field opens, the event is ignored, so that it can go on to whoever handles the key next.
        DataBrowserItemID first = 0;
        for (Node* n : r->Flat())
            if (n->bits & kNodeSelected) {
                first = n->id;
                break;
            }
        Node* n = first != 0 ? r->Find(first) : nullptr;
        if (n != nullptr && r->selectedCount == 1 && r->BeginEdit(n, r->RenameColumn())) {
            e->accept();
            return;
        }
        e->ignore();
        return;
    }
    QTreeView::keyPressEvent(e);
}

void DataBrowserTreeView::mousePressEvent(QMouseEvent* e) {
    DataBrowserRecord* r = record;
    // A press on no row leaves the selection alone when it may never be
    // empty.
    if (r != nullptr && (r->selectionFlags & kDataBrowserNeverEmptySelectionSet) &&
        !indexAt(e->position().toPoint()).isValid()) {
        e->accept();
        return;
    }
    QTreeView::mousePressEvent(e);
}

void DataBrowserTreeView::startDrag(Qt::DropActions) {
    if (record != nullptr)
        record->RunDrag();
}

void DataBrowserTreeView::keyboardSearch(const QString& text) {
    DataBrowserRecord* r = record;
    if (r == nullptr || text.isEmpty() || r->columns.empty())
        return;
    // Typing "r" and then "e" within 1000 ms looks for "re"; after a longer pause the "e" starts a
    // new name. The clock restarts with each key, so the pause is counted from the last one.
    if (!r->typedAt.isValid() || r->typedAt.elapsed() > kTypeSelectPauseMs)
        r->typed.clear();
    r->typedAt.start();
    r->typed += text;
    int column = -1;
    // Uses the first column flagged for type-select, else the disclosure column, else column 0.
    for (size_t i = 0; i < r->columns.size() && column < 0; i++)
        if (r->columns[i].flags & kDataBrowserListViewTypeSelectColumn)
            column = int(i);
    if (column < 0)
        column = std::max(0, r->ColumnIndex(r->disclosure));
    QString wanted = Folded(r->typed);
    // A copy, because fetching a cell runs the caller's callback. The search takes the first match
    // from the top in display order, not the next one after the current row.
    std::vector<Node*> rows = r->Flat();
    for (Node* n : rows) {
        if (r->Find(n->id) != n)
            continue;
        if (Folded(r->FetchCell(n, column).text).startsWith(wanted)) {
            r->Reveal(n, r->columns[size_t(column)].property, kDataBrowserRevealOnly);
            return;
        }
    }
}

// Lets a field open in two cases only: the browser asks for it itself (editOpening), or a click on
// the sole selected row asked and its waiting time has passed (clickEdit). Any other trigger is
// refused, whatever Qt would do by default.
bool DataBrowserTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    DataBrowserRecord* r = record;
    if (r == nullptr || !index.isValid())
        return false;
    auto* n = static_cast<Node*>(index.internalPointer());
    const Column& column = r->columns[size_t(index.column())];
    if (trigger == SelectedClicked) {
        // A click on the only selected row may rename it after the
        // double-click time: the caller decides now, while the pointer is
        // where the click was.
        if (!(column.flags & kDataBrowserPropertyIsMutable) || r->selectedCount != 1 ||
            !(n->bits & kNodeSelected) || !r->AskBoolean(n->id, kDataBrowserItemIsEditableProperty, false))
            return false;
        // Set before Qt is called, because Qt first looks at the cell's flags and finds it
        // editable only through this. Qt then just starts its double-click timer; when that runs
        // out it calls edit again with AllEditTriggers, the case tested further down.
        r->clickEdit = index;
        bool started = QTreeView::edit(index, trigger, event);
        if (!started)
            r->clickEdit = QPersistentModelIndex();
        return started;
    }
    if (trigger == DoubleClicked) {
        // A double click opens: the rename the first click asked for is off.
        r->clickEdit = QPersistentModelIndex();
        return false;
    }
    // The persistent index follows its row through sorts and turns invalid when the row goes, so a
    // late timer cannot open a field on some other row.
    bool clicked = r->clickEdit.isValid() && r->clickEdit == index && trigger == AllEditTriggers;
    if (!r->editOpening && !clicked)
        return false;
    if (!(column.flags & kDataBrowserPropertyIsMutable))
        return false;
    bool opened = QTreeView::edit(index, trigger, event);
    // Cleared only after Qt has opened the field, since the cell counts as editable through it.
    // Item and property are set before the message, so that the callback can ask what is being
    // edited.
    r->clickEdit = QPersistentModelIndex();
    if (opened && r->editor != nullptr) {
        r->editItem = n->id;
        r->editProperty = column.property;
        r->Notify(n->id, kDataBrowserEditStarted);
    }
    return opened;
}

// Ends a rename however it came about: Return, Escape, a lost focus or CloseOpenEditor. The
// record's fields are cleared before the message, so a callback that asks finds no edit open and
// may start another.
void DataBrowserTreeView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    DataBrowserRecord* r = record;
    QTreeView::closeEditor(editor, hint);
    if (r == nullptr || r->editor != editor)
        return;
    DataBrowserItemID item = r->editItem;
    r->editor = nullptr;
    r->editItem = 0;
    r->editProperty = 0;
    if (item != 0)
        r->Notify(item, kDataBrowserEditStopped);
}

// A narrower view takes its room from the names first: the other columns
// (dates, sizes, kinds) stay in sight rather than scroll off beside a name
// column of fixed width, which keeps room for a short name.
void DataBrowserTreeView::resizeEvent(QResizeEvent* e) {
    QTreeView::resizeEvent(e);
    // Acts only when the view gets narrower. With a single column there is no other to keep in
    // sight.
    if (record == nullptr || e->size().width() >= e->oldSize().width() || header()->count() < 2)
        return;
    const int name = DataBrowserNameColumn(record);
    if (name >= header()->count() || header()->isSectionHidden(name))
        return;
    const int overflow = header()->length() - viewport()->width();
    // Room for 12 average characters and the icon, or the present width if that is less, so that
    // the column is not widened here. Say a character is 7 wide and the icon 16, which makes 100:
    // with an overflow of 60, a name column of 300 goes to 240 and one of 130 stops at 100.
    const int smallest = std::min(header()->sectionSize(name), fontMetrics().averageCharWidth() * 12 + iconSize().width());
    if (overflow > 0)
        header()->resizeSection(name, std::max(smallest, header()->sectionSize(name) - overflow));
}

void DataBrowserTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The current cell is always the row's name, so that a screen reader
    // names the row the keyboard is on.
    int nameColumn = DataBrowserNameColumn(record);
    if (record != nullptr && current.isValid() && current.column() != nameColumn) {
        // This call comes straight back into currentChanged with the name column, and that second
        // call does the real work. NoUpdate keeps the selection out of it.
        selectionModel()->setCurrentIndex(current.sibling(current.row(), nameColumn),
                                          QItemSelectionModel::NoUpdate);
        return;
    }
    QTreeView::currentChanged(current, previous);
    // Moving to another cell calls off a rename that a click has asked for but that has not opened
    // yet.
    if (record != nullptr && record->clickEdit.isValid() && record->clickEdit != current)
        record->clickEdit = QPersistentModelIndex();
}

// --- Drags ---------------------------------------------------------------------

void DataBrowserRecord::RunDrag() {
    if (callbacks.addDragItemCallback == nullptr || tree == nullptr)
        return;
    DragRef drag = nullptr;
    if (NewDrag(&drag) != noErr)
        return;
    ControlRef c = control;
    // Ids, not nodes, since each callback may remove rows; one that is gone when its turn comes is
    // skipped.
    std::vector<DataBrowserItemID> chosen;
    for (Node* n : Flat())
        if (n->bits & kNodeSelected)
            chosen.push_back(n->id);
    size_t taken = 0;
    for (DataBrowserItemID id : chosen) {
        if (Find(id) == nullptr)
            continue;
        DragItemRef ref = id;
        if (callbacks.addDragItemCallback(c, drag, id, &ref))
            taken++;
        // The callback may have ended the browser. The test only compares this with the control's
        // pointer and reads no field, so it still works when the record is gone. The drag itself
        // is a local reference and is disposed on each way out.
        if (!LiveControl(c) || c->dataBrowser != this) {
            DisposeDrag(drag);
            return;
        }
    }
    if (taken == 0) {
        DisposeDrag(drag);
        return;
    }
    EventRecord record{};
    record.what = mouseDown;
    GetGlobalMouse(&record.where);
    record.modifiers = EventModifiers(GetCurrentKeyModifiers());
    OSErr result = TrackDrag(drag, &record, nullptr);
    // The rows may have gone meanwhile: only the callbacks hear of the end.
    if (LiveControl(c) && c->dataBrowser == this) {
        dragTarget = 0;
        if (callbacks.postProcessDragCallback != nullptr)
            callbacks.postProcessDragCallback(c, drag, result);
    }
    DisposeDrag(drag);
}

// Finds the row under the pointer and asks the caller whether it takes the drop. The outline
// appears only on a row that said yes; item 0, the browser's empty space, may accept but has
// nothing to outline.
void DataBrowserRecord::DragMoved(DragRef drag, bool entering) {
    if (tree == nullptr)
        return;
    Point mouse{};
    GetDragMouse(drag, &mouse, nullptr);
    QModelIndex index = tree->indexAt(tree->viewport()->mapFromGlobal(QPoint(mouse.h, mouse.v)));
    DataBrowserItemID item = index.isValid() ? static_cast<Node*>(index.internalPointer())->id : 0;
    // The pointer moves many times over one row; the callback is asked again only when the row
    // changes or the drag has just come in.
    if (!entering && dragOverRows && item == dragItem)
        return;
    dragOverRows = true;
    dragItem = item;
    ControlRef c = control;
    bool accepted = callbacks.acceptDragCallback != nullptr && callbacks.acceptDragCallback(c, drag, item);
    if (!LiveControl(c) || c->dataBrowser != this)
        return;
    DataBrowserItemID shown = accepted && Find(item) != nullptr ? item : 0;
    // Repaints only when the outline really moves. stamp is raised so that the cells are fetched
    // afresh with it.
    if (shown != dragTarget) {
        dragTarget = shown;
        stamp++;
        tree->viewport()->update();
    }
}

namespace {

// The browser's own handling of its control's events: control data, the
// contextual menu, drags, and its edit command.
OSStatus DataBrowserHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* c = static_cast<ControlRef>(data);
    if (!LiveControl(c) || c->dataBrowser == nullptr)
        return eventNotHandledErr;
    DataBrowserRecord* r = c->dataBrowser;
    UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
    if (cls == kEventClassCommand) {
        HICommandExtended cmd{};
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
        if (cmd.commandID != kHICommandSelectAll)
            return eventNotHandledErr;
        // Select All makes no sense without rows or where only one may be selected. The command is
        // still claimed with noErr, so it does not go on to another handler.
        bool applies = !r->nodes.empty() && !(r->selectionFlags & kDataBrowserSelectOnlyOne);
        if (kind == kEventCommandUpdateStatus) {
            if (cmd.attributes & kHICommandFromMenu) {
                if (applies)
                    EnableMenuItem(cmd.source.menu.menuRef, cmd.source.menu.menuItemIndex);
                else
                    DisableMenuItem(cmd.source.menu.menuRef, cmd.source.menu.menuItemIndex);
            }
            return noErr;
        }
        if (applies)
            ExecuteDataBrowserEditCommand(c, kDataBrowserEditMsgSelectAll);
        return noErr;
    }
    if (cls != kEventClassControl)
        return eventNotHandledErr;
    switch (kind) {
    case kEventControlSetData: {
        ResType tag = 0;
        void* buffer = nullptr;
        SInt32 size = 0;
        GetEventParameter(event, kEventParamControlDataTag, typeEnumeration, nullptr, sizeof tag, nullptr,
                          &tag);
        GetEventParameter(event, kEventParamControlDataBuffer, typePtr, nullptr, sizeof buffer, nullptr,
                          &buffer);
        GetEventParameter(event, kEventParamControlDataBufferSize, typeSInt32, nullptr, sizeof size, nullptr,
                          &size);
        // Both settings act on the widget, so without one they are refused rather than remembered
        // for later.
        if (buffer == nullptr || r->tree == nullptr)
            return paramErr;
        if (tag == kControlDataBrowserIncludesFrameAndFocusTag && size >= 1) {
            r->tree->setFrameShape(*static_cast<UInt8*>(buffer) != 0 ? QFrame::StyledPanel : QFrame::NoFrame);
            return noErr;
        }
        if (tag == kControlSizeTag && size >= SInt32(sizeof(UInt16))) {
            UInt16 value = 0;
            // Copied byte by byte because nothing promises that the caller's buffer is aligned for
            // a UInt16.
            std::memcpy(&value, buffer, sizeof value);
            // Starts from the application's font and not from the tree's present one, so that
            // asking for small twice does not shrink it twice: 10 points give 8.5 both times.
            QFont font = QApplication::font(r->tree);
            if (value == kControlSizeSmall)
                font.setPointSizeF(font.pointSizeF() * 0.85);
            r->tree->setFont(font);
            return noErr;
        }
        return errDataNotSupported;
    }
    case kEventControlContextualMenuClick: {
        if (r->callbacks.getContextualMenuCallback == nullptr || r->tree == nullptr)
            return eventNotHandledErr;
        HIPoint where{};
        GetEventParameter(event, kEventParamMouseLocation, typeHIPoint, nullptr, sizeof where, nullptr,
                          &where);
        QPoint local(int(where.x), int(where.y));
        // The row under the pointer becomes the selection unless it is in it;
        // a click on no row asks about the browser's place, not the rows
        // selected before (unless the selection may never be empty).
        QModelIndex index = r->tree->indexAt(local);
        if (index.isValid()) {
            auto* n = static_cast<Node*>(index.internalPointer());
            if (!(n->bits & kNodeSelected))
                r->Reveal(n, 0, kDataBrowserRevealOnly);
        } else if (!(r->selectionFlags & kDataBrowserNeverEmptySelectionSet)) {
            r->ApplySelection({}, kDataBrowserItemsAssign);
        }
        // Changing the selection sent messages to the caller, who may have closed the browser. r
        // is only compared here, not read, until the control is known to hold it still.
        if (!LiveControl(c) || c->dataBrowser != r)
            return noErr;
        MenuRef menu = nullptr;
        UInt32 helpType = kCMHelpItemNoHelp;
        CFStringRef helpText = nullptr;
        AEDesc selection{};
        r->callbacks.getContextualMenuCallback(c, &menu, &helpType, &helpText, &selection);
        if (menu != nullptr && LiveControl(c) && c->dataBrowser == r && r->tree != nullptr) {
            QPoint global = r->tree->viewport()->mapToGlobal(local);
            // Carbon's Point has the vertical coordinate first, hence y before x below. The menu
            // the callback gave is released afterwards, whether or not it could be shown.
            UInt32 selectionType = 0;
            MenuID menuID = 0;
            MenuItemIndex item = 0;
            ContextualMenuSelect(menu, Point{SInt16(global.y()), SInt16(global.x())}, false, helpType,
                                 nullptr, nullptr, &selectionType, &menuID, &item);
        }
        if (menu != nullptr)
            CFRelease(menu);
        return noErr;
    }
    case kEventControlDragEnter:
    case kEventControlDragWithin:
    case kEventControlDragLeave:
    case kEventControlDragReceive: {
        DragRef drag = nullptr;
        GetEventParameter(event, kEventParamDragRef, typeDragRef, nullptr, sizeof drag, nullptr, &drag);
        if (drag == nullptr)
            return eventNotHandledErr;
        if (kind == kEventControlDragEnter) {
            r->dragOverRows = false;
            r->DragMoved(drag, true);
            // Says yes on entry whatever row is under the pointer, because Carbon sends the later
            // drag events only to a control that would accept. Which row takes the drop is settled
            // in DragMoved and again when it is received.
            Boolean likes = true;
            SetEventParameter(event, kEventParamControlWouldAcceptDrop, typeBoolean, sizeof likes, &likes);
            return noErr;
        }
        if (kind == kEventControlDragWithin) {
            r->DragMoved(drag, false);
            return noErr;
        }
        if (kind == kEventControlDragLeave) {
            r->dragOverRows = false;
            r->dragTarget = 0;
            if (r->tree != nullptr)
                r->tree->viewport()->update();
            return noErr;
        }
        // Brings dragItem up to the point of the drop. The accept callback is then asked once more
        // for that row, and only a yes from it lets the receive callback run.
        r->DragMoved(drag, false);
        if (!LiveControl(c) || c->dataBrowser != r)
            return dragNotAcceptedErr;
        // Taken before the drag state is cleared and the callbacks run; the drop goes to this
        // item, with 0 for the space below the rows.
        DataBrowserItemID item = r->dragItem;
        r->dragTarget = 0;
        r->dragOverRows = false;
        if (r->tree != nullptr)
            r->tree->viewport()->update();
        bool accepted =
            r->callbacks.acceptDragCallback != nullptr && r->callbacks.acceptDragCallback(c, drag, item);
        if (!LiveControl(c) || c->dataBrowser != r)
            return dragNotAcceptedErr;
        bool received = accepted && r->callbacks.receiveDragCallback != nullptr &&
                        r->callbacks.receiveDragCallback(c, drag, item);
        return received ? OSStatus(noErr) : OSStatus(dragNotAcceptedErr);
    }
    default:
        return eventNotHandledErr;
    }
}

// Only events listed here reach DataBrowserHandler. A new case in its switch needs an entry in
// this table as well.
const EventTypeSpec kDataBrowserEvents[] = {
    {kEventClassControl, kEventControlSetData},   {kEventClassControl, kEventControlContextualMenuClick},
    {kEventClassControl, kEventControlDragEnter}, {kEventClassControl, kEventControlDragWithin},
    {kEventClassControl, kEventControlDragLeave}, {kEventClassControl, kEventControlDragReceive},
    {kEventClassCommand, kEventCommandProcess},   {kEventClassCommand, kEventCommandUpdateStatus},
};

// Null for a control that has ended, one of another kind, or one whose browser was disposed. The
// public calls turn that into controlHandleInvalidErr.
DataBrowserRecord* RecordOf(ControlRef browser) {
    ControlRef c = LiveControl(browser);
    return c != nullptr && c->kind == kSystemDataBrowser ? c->dataBrowser : nullptr;
}

} // namespace

// Pushes the settings kept in the record onto the widget. The setters store first and then call
// this, so settings made before a tree exists take effect when ConnectDataBrowserWidget calls it.
void DataBrowserRecord::ApplyViewSettings() {
    if (tree == nullptr)
        return;
    bool single = (selectionFlags & kDataBrowserSelectOnlyOne) != 0;
    tree->setSelectionMode(single ? QAbstractItemView::SingleSelection
                                  : QAbstractItemView::ExtendedSelection);
    tree->setAlternatingRowColors((attributes & kDataBrowserAttributeListViewAlternatingRowColors) != 0);
    Qt::ScrollBarPolicy whenNeeded = Qt::ScrollBarAsNeeded;
    tree->setHorizontalScrollBarPolicy(hScroll ? whenNeeded : Qt::ScrollBarAlwaysOff);
    tree->setVerticalScrollBarPolicy(vScroll ? whenNeeded : Qt::ScrollBarAlwaysOff);
    int d = ColumnIndex(disclosure);
    tree->setTreePosition(d >= 0 ? d : 0);
    // No disclosure column: no room kept for triangles either.
    tree->setRootIsDecorated(d >= 0);
}

void ConnectDataBrowserWidget(ControlRef control, DataBrowserTreeView* tree) {
    DataBrowserRecord* r = control->dataBrowser;
    if (r == nullptr)
        return;
    tree->record = r;
    r->tree = tree;
    // From here the tree owns the model; modelInTree records it for disposal.
    r->model->setParent(tree);
    r->modelInTree = true;
    tree->setModel(r->model);
    tree->setItemDelegate(new CellDelegate(r, tree));
    tree->setUniformRowHeights(true);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A click on a selected cell is the only trigger left to Qt. The rename keys are handled in
    // keyPressEvent, so that the caller is asked first.
    tree->setEditTriggers(QAbstractItemView::SelectedClicked);
    // A double click belongs to the caller, who gets it as a message; expanding the row as well
    // would do two things at once.
    tree->setExpandsOnDoubleClick(false);
    tree->setAllColumnsShowFocus(true);
    tree->setDragEnabled(true);
    // Qt only has to start drags here. Drops arrive as Carbon drag events in DataBrowserHandler.
    tree->setDragDropMode(QAbstractItemView::DragOnly);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setTextElideMode(Qt::ElideMiddle);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setIconSize(QSize(16, 16));
    InstallDataBrowserAccessibility();
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setFirstSectionMovable(true);
    // Sets Qt's own lower limit out of the way, since each column has its own, applied in the
    // sectionResized handler.
    header->setMinimumSectionSize(1);
    r->ApplyViewSettings();

    // Must come after setModel, which gives the tree a new selection model; a connection made
    // earlier would be to the old one. The handlers hold a plain pointer to the record, so each
    // connection is kept and cut in DisposeDataBrowserRecord.
    r->connections.push_back(QObject::connect(
        tree->selectionModel(), &QItemSelectionModel::selectionChanged, tree,
        [r](const QItemSelection& on, const QItemSelection& off) { r->SelectionChanged(on, off); }));
    r->connections.push_back(
        QObject::connect(tree, &QTreeView::expanded, tree, [r](const QModelIndex& index) {
            if (r->quiet != 0)
                return;
            auto* n = static_cast<Node*>(index.internalPointer());
            // The view has expanded already when this runs. If the caller refuses, the row is
            // folded again, quietly, so that the collapse is not taken for a user's.
            if (!r->OpenNode(n, true) && r->Find(n->id) == n && r->tree != nullptr) {
                r->quiet++;
                r->tree->collapse(index);
                r->quiet--;
            }
        }));
    r->connections.push_back(
        QObject::connect(tree, &QTreeView::collapsed, tree, [r](const QModelIndex& index) {
            if (r->quiet == 0)
                r->CloseNode(static_cast<Node*>(index.internalPointer()), true);
        }));
    r->connections.push_back(
        QObject::connect(tree, &QAbstractItemView::doubleClicked, tree, [r](const QModelIndex& index) {
            r->clickEdit = QPersistentModelIndex();
            auto* n = static_cast<Node*>(index.internalPointer());
            if (n != nullptr && r->Find(n->id) == n)
                r->Notify(n->id, kDataBrowserItemDoubleClicked);
        }));
    r->connections.push_back(QObject::connect(header, &QHeaderView::sectionClicked, tree, [r](int logical) {
        if (logical < 0 || size_t(logical) >= r->columns.size())
            return;
        const Column& column = r->columns[size_t(logical)];
        if (!(column.flags & kDataBrowserListViewSortableColumn)) {
            r->SetSort(r->sortProperty, r->sortOrder, false); // puts the indicator back
            return;
        }
        // A column clicked for the first time sorts in its own initial order, with anything but
        // decreasing read as increasing. A click on the column already sorted by turns the order
        // round.
        DataBrowserSortOrder order = column.header.initialOrder == kDataBrowserOrderDecreasing
                                         ? kDataBrowserOrderDecreasing
                                         : kDataBrowserOrderIncreasing;
        if (column.property == r->sortProperty)
            order = r->sortOrder == kDataBrowserOrderIncreasing ? kDataBrowserOrderDecreasing
                                                                : kDataBrowserOrderIncreasing;
        r->SetSort(column.property, order, true);
    }));
    r->connections.push_back(
        QObject::connect(header, &QHeaderView::sectionResized, tree, [r](int logical, int, int size) {
            if (r->quiet != 0 || logical < 0 || size_t(logical) >= r->columns.size())
                return;
            const DataBrowserListViewHeaderDesc& h = r->columns[size_t(logical)].header;
            // std::clamp needs its upper limit to be no less than its lower, which the inner max
            // ensures. With limits 50 and 200, a drag to 20 gives 50; with a minimum of 80 and a
            // maximum of 0, the width is held at 80.
            int pinned = std::clamp(size, int(h.minimumWidth), int(std::max(h.minimumWidth, h.maximumWidth)));
            if (pinned != size) {
                r->quiet++;
                r->tree->header()->resizeSection(logical, pinned);
                r->quiet--;
            }
            r->Notify(0, kDataBrowserUserStateChanged);
        }));
    r->connections.push_back(
        QObject::connect(header, &QHeaderView::sectionMoved, tree, [r](int logical, int from, int to) {
            if (r->quiet != 0 || logical < 0 || size_t(logical) >= r->columns.size())
                return;
            if (!(r->columns[size_t(logical)].flags & kDataBrowserListViewMovableColumn)) {
                r->quiet++;
                // The section has already moved when the signal comes, so swapping the two places
                // moves it back. quiet keeps that second move from being handled as another one by
                // the user.
                r->tree->header()->moveSection(to, from);
                r->quiet--;
                return;
            }
            r->Notify(0, kDataBrowserUserStateChanged);
        }));
}

int DataBrowserRowCount(DataBrowserRecord* r) {
    return r != nullptr ? int(r->Flat().size()) : 0;
}

QModelIndex DataBrowserIndexAtRow(DataBrowserRecord* r, int row, int column) {
    if (r == nullptr || row < 0 || column < 0 || column >= int(r->columns.size()))
        return {};
    const std::vector<Node*>& rows = r->Flat();
    return size_t(row) < rows.size() ? r->IndexOf(rows[size_t(row)], column) : QModelIndex();
}

int DataBrowserRowOfIndex(DataBrowserRecord* r, const QModelIndex& index) {
    if (r == nullptr || !index.isValid())
        return -1;
    // Called for its side effect: it brings flatRow up to date before it is read.
    r->Flat();
    return static_cast<Node*>(index.internalPointer())->flatRow;
}

bool DataBrowserRowSelected(DataBrowserRecord* r, int row) {
    QModelIndex index = DataBrowserIndexAtRow(r, row, 0);
    return index.isValid() && (static_cast<Node*>(index.internalPointer())->bits & kNodeSelected) != 0;
}

void DataBrowserSelectRow(DataBrowserRecord* r, int row, bool select, bool add) {
    QModelIndex index = DataBrowserIndexAtRow(r, row, 0);
    if (!index.isValid())
        return;
    auto* n = static_cast<Node*>(index.internalPointer());
    // Taking out wins over adding: with select false, add is not looked at. Otherwise add extends
    // the selection and its absence replaces it.
    r->ApplySelection({n}, !select ? kDataBrowserItemsRemove
                           : add   ? kDataBrowserItemsAdd
                                   : kDataBrowserItemsAssign);
}

int DataBrowserNameColumn(DataBrowserRecord* r) {
    return r != nullptr ? std::max(0, r->ColumnIndex(r->disclosure)) : 0;
}

// The order is what keeps this sound. The control lets go first, so that code which compares its
// pointer sees the end; then the signals are cut, the view, delegate and model lose their pointers
// to the record, and only then are the nodes and the record freed.
void DisposeDataBrowserRecord(ControlRef control) {
    DataBrowserRecord* r = control->dataBrowser;
    control->dataBrowser = nullptr;
    if (r == nullptr)
        return;
    for (const QMetaObject::Connection& c : r->connections)
        QObject::disconnect(c);
    if (r->tree != nullptr) {
        r->tree->record = nullptr;
        if (auto* cells = dynamic_cast<CellDelegate*>(r->tree->itemDelegate()))
            cells->record = nullptr;
        // The model stays with the tree, emptied. If the tree is already gone it took the model
        // along, and if there was never a tree the model is deleted here.
        r->model->Reset(nullptr);
    } else if (!r->modelInTree) {
        delete r->model;
    }
    for (Node* n : r->root.children)
        r->DeleteTree(n);
    for (Column& column : r->columns)
        if (column.header.titleString != nullptr)
            CFRelease(column.header.titleString);
    delete r;
}

// --- Calls -----------------------------------------------------------------------

OSStatus InitDataBrowserCallbacks(DataBrowserCallbacks* callbacks) {
    if (callbacks == nullptr)
        return paramErr;
    *callbacks = DataBrowserCallbacks{};
    return noErr;
}

// On success the caller gets the control through outControl, and on any failure after the first
// test outControl holds null. Without a window the control is made but placed nowhere.
OSStatus CreateDataBrowserControl(WindowRef window, const Rect* bounds, DataBrowserViewStyle style,
                                  ControlRef* outControl) {
    if (outControl == nullptr || bounds == nullptr)
        return paramErr;
    *outControl = nullptr;
    if (style != kDataBrowserListView)
        return unimpErr; // the column style is the program's own view
    if (window != nullptr && !LiveWindow(window))
        return errInvalidWindowRef;
    if (!GuiAvailable())
        return unimpErr;
    ControlRef c = NewSystemControl(kSystemDataBrowser, false, false);
    if (c == nullptr)
        return memFullErr;
    auto* r = new (std::nothrow) DataBrowserRecord;
    if (r == nullptr) {
        CFRelease(c);
        return memFullErr;
    }
    r->control = c;
    // The root counts as an open container, so rows can be added to container 0 straight away.
    r->root.bits = kNodeOpen | kNodeContainer;
    r->model = new DataBrowserModel(r);
    // The record is on the control before a widget is attached, since ConnectDataBrowserWidget
    // does nothing for a control without one.
    c->dataBrowser = r;
    c->frame = HIRect{{CGFloat(bounds->left), CGFloat(bounds->top)},
                      {CGFloat(bounds->right - bounds->left), CGFloat(bounds->bottom - bounds->top)}};
    EventHandlerRef handler = nullptr;
    InstallEventHandler(c->target, DataBrowserHandler, std::size(kDataBrowserEvents), kDataBrowserEvents, c,
                        &handler);
    AttachControlWidget(c);
    SetControlDragTrackingEnabled(c, true);
    if (window != nullptr)
        HIViewAddSubview(window->content, c);
    *outControl = c;
    return noErr;
}

OSStatus SetDataBrowserCallbacks(ControlRef browser, const DataBrowserCallbacks* callbacks) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (callbacks == nullptr)
        return paramErr;
    // The struct is copied, so the caller's own may go away. Rows already there keep the flags
    // they got from the old callbacks until they are updated; only the cached cell is dropped.
    r->callbacks = *callbacks;
    r->stamp++;
    return noErr;
}

OSStatus GetDataBrowserCallbacks(ControlRef browser, DataBrowserCallbacks* callbacks) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (callbacks == nullptr)
        return paramErr;
    *callbacks = r->callbacks;
    return noErr;
}

OSStatus AddDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                             const DataBrowserItemID* items, DataBrowserPropertyID) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (numItems == 0)
        return noErr;
    // During a paint or a callback the request is queued with a copy of the ids, as the caller's
    // array may not last that long. noErr then means only that it was accepted; an error found
    // later reaches nobody. An empty copy stands for "no list", which is unambiguous because a
    // count of 0 has already returned.
    if (r->busy != 0) {
        std::vector<DataBrowserItemID> copy;
        if (items != nullptr)
            copy.assign(items, items + numItems);
        r->Defer([browser, container, numItems, copy] {
            AddDataBrowserItems(browser, container, numItems, copy.empty() ? nullptr : copy.data(), 0);
        });
        return noErr;
    }
    r->RunPending();
    Node* p = r->Find(container);
    // Rows go only into an open container, which keeps the rule that a closed one has no children.
    if (p == nullptr || !(p->bits & kNodeOpen))
        return errDataBrowserItemNotAdded;
    return r->Add(p, numItems, items);
}

OSStatus RemoveDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                                const DataBrowserItemID* items, DataBrowserPropertyID) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (r->busy != 0) {
        std::vector<DataBrowserItemID> copy;
        if (items != nullptr)
            copy.assign(items, items + numItems);
        // Kept apart from the copy, because an empty list and no list differ here: no list removes
        // all rows of the container, an empty list removes none.
        bool all = items == nullptr;
        r->Defer([browser, container, copy, all] {
            RemoveDataBrowserItems(browser, container, all ? 0 : copy.size(), all ? nullptr : copy.data(), 0);
        });
        return noErr;
    }
    r->RunPending();
    std::vector<Node*> doomed;
    if (items == nullptr) {
        Node* p = r->Find(container);
        if (p == nullptr)
            return errDataBrowserItemNotFound;
        doomed = p->children;
    } else {
        // Unknown ids, 0 and repeats are passed over without an error. The container is not
        // compared: the ids alone say which rows go.
        for (ItemCount i = 0; i < numItems; i++)
            if (Node* n = r->Find(items[i]);
                n != nullptr && n != &r->root && std::find(doomed.begin(), doomed.end(), n) == doomed.end())
                doomed.push_back(n);
    }
    r->RemoveNodes(std::move(doomed));
    return noErr;
}

OSStatus UpdateDataBrowserItems(ControlRef browser, DataBrowserItemID container, ItemCount numItems,
                                const DataBrowserItemID* items, DataBrowserPropertyID,
                                DataBrowserPropertyID propertyID) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    // Raised even if the container turns out to be unknown, so the cached cell cannot outlive a
    // request to refresh.
    r->stamp++;
    Node* p = r->Find(container);
    if (p == nullptr)
        return errDataBrowserItemNotFound;
    std::vector<Node*> rows;
    bool all = items == nullptr;
    // An id of 0 in the list means all rows directly in the container, just like no list at all.
    for (ItemCount i = 0; i < numItems && !all; i++)
        all = items[i] == 0;
    if (all)
        rows = p->children;
    else
        for (ItemCount i = 0; i < numItems; i++)
            if (Node* n = r->Find(items[i]); n != nullptr && n != &r->root)
                rows.push_back(n);
    // The flags are asked again only if the property is one of the three or 0 for all of them.
    // While busy this is left out, so an update asked from inside a callback does not set off
    // further questions.
    if (r->busy == 0) {
        for (Node* n : rows)
            if (propertyID == 0 || propertyID == kDataBrowserItemIsContainerProperty ||
                propertyID == kDataBrowserItemIsActiveProperty ||
                propertyID == kDataBrowserItemIsSelectableProperty)
                r->AskFlags(n);
    }
    for (Node* n : rows)
        if (r->Find(n->id) == n)
            r->model->Refresh(n->parent, n->row, n->row);
    // New content can change a row's place only if the sort property is among what changed. Each
    // parent is then sorted once, however many of its rows were updated.
    bool resort = propertyID == 0 || propertyID == r->sortProperty;
    if (resort && !rows.empty() && r->busy == 0 && r->callbacks.itemCompareCallback != nullptr &&
        r->sortProperty != 0) {
        std::vector<Node*> parents;
        for (Node* n : rows)
            if (r->Find(n->id) == n && std::find(parents.begin(), parents.end(), n->parent) == parents.end())
                parents.push_back(n->parent);
        r->model->BeginLayout();
        for (Node* q : parents)
            r->Sort(q, false);
        r->Changed();
        r->model->EndLayout();
    }
    return noErr;
}

OSStatus GetDataBrowserItemCount(ControlRef browser, DataBrowserItemID container, Boolean recurse,
                                 DataBrowserItemState state, ItemCount* numItems) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (numItems == nullptr)
        return paramErr;
    *numItems = 0;
    Node* p = r->Find(container);
    if (p == nullptr)
        return errDataBrowserItemNotFound;
    // The two common questions about the whole browser are answered from kept counts. Anything
    // else walks the rows, and a row counts if any one of the asked state bits matches.
    if (container == 0 && recurse && state == kDataBrowserItemAnyState) {
        *numItems = r->nodes.size();
        return noErr;
    }
    if (container == 0 && recurse && state == kDataBrowserItemIsSelected) {
        *numItems = r->selectedCount;
        return noErr;
    }
    std::function<void(Node*)> walk = [&](Node* q) {
        for (Node* n : q->children) {
            if (state == kDataBrowserItemAnyState || (StateOf(n) & state) != 0)
                (*numItems)++;
            if (recurse)
                walk(n);
        }
    };
    walk(p);
    return noErr;
}

namespace {

std::vector<DataBrowserItemID> ItemsOf(DataBrowserRecord* r, Node* p, bool recurse,
                                       DataBrowserItemState state) {
    // Collects ids in display order before anything else happens, so callers may run callbacks
    // over the result while rows come and go.
    std::vector<DataBrowserItemID> out;
    std::function<void(Node*)> walk = [&](Node* q) {
        for (Node* n : q->children) {
            if (state == kDataBrowserItemAnyState || (StateOf(n) & state) != 0)
                out.push_back(n->id);
            if (recurse)
                walk(n);
        }
    };
    (void)r;
    walk(p);
    return out;
}

} // namespace

OSStatus GetDataBrowserItems(ControlRef browser, DataBrowserItemID container, Boolean recurse,
                             DataBrowserItemState state, Handle items) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (items == nullptr)
        return paramErr;
    Node* p = r->Find(container);
    if (p == nullptr)
        return errDataBrowserItemNotFound;
    std::vector<DataBrowserItemID> out = ItemsOf(r, p, recurse, state);
    // The handle is set to exactly the size of the ids, so the caller can work out the count from
    // it; no match leaves it at size 0. The result is tested before the copy, which would
    // otherwise write into a block that is too small.
    SetHandleSize(items, Size(out.size() * sizeof(DataBrowserItemID)));
    if (MemError() != noErr)
        return MemError();
    if (!out.empty())
        std::memcpy(*items, out.data(), out.size() * sizeof(DataBrowserItemID));
    return noErr;
}

OSStatus ForEachDataBrowserItem(ControlRef browser, DataBrowserItemID container, Boolean recurse,
                                DataBrowserItemState state, DataBrowserItemProcPtr callback,
                                void* clientData) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (callback == nullptr)
        return paramErr;
    Node* p = r->Find(container);
    if (p == nullptr)
        return errDataBrowserItemNotFound;
    // Both the browser and the row are looked up again on each round, since the callback may have
    // removed rows or closed the browser. Rows that are gone are skipped, and the state passed is
    // the one at that moment.
    for (DataBrowserItemID id : ItemsOf(r, p, recurse, state)) {
        r = RecordOf(browser);
        Node* n = r != nullptr ? r->Find(id) : nullptr;
        if (n == nullptr)
            continue;
        callback(id, StateOf(n), clientData);
    }
    return noErr;
}

OSStatus GetDataBrowserItemState(ControlRef browser, DataBrowserItemID item, DataBrowserItemState* state) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    Node* n = item != 0 ? r->Find(item) : nullptr;
    if (n == nullptr)
        return errDataBrowserItemNotFound;
    if (state != nullptr) {
        *state = StateOf(n);
        if (n->id == r->dragTarget)
            *state |= kDataBrowserItemIsDragTarget;
    }
    return noErr;
}

Boolean IsDataBrowserItemSelected(ControlRef browser, DataBrowserItemID item) {
    DataBrowserItemState state = 0;
    // An unknown browser or row reads as not selected.
    return GetDataBrowserItemState(browser, item, &state) == noErr &&
           (state & kDataBrowserItemIsSelected) != 0;
}

OSStatus SetDataBrowserSelectedItems(ControlRef browser, ItemCount numItems, const DataBrowserItemID* items,
                                     DataBrowserSetOption operation) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    // Rows whose addition is still queued should be there to be selected, so what waits runs
    // first.
    r->RunPending();
    std::vector<Node*> chosen;
    // Removing without a list deselects all rows that are selected. Without a list Assign clears
    // the selection too, since nothing is chosen.
    if (items == nullptr && operation == kDataBrowserItemsRemove) {
        for (Node* n : r->Flat())
            if (n->bits & kNodeSelected)
                chosen.push_back(n);
    } else if (items != nullptr) {
        for (ItemCount i = 0; i < numItems; i++)
            if (Node* n = r->Find(items[i]); n != nullptr && n != &r->root)
                chosen.push_back(n);
    }
    // Where only one row may be selected, the last of those named wins. Removal is exempt, because
    // taking out several cannot leave more than one.
    if ((r->selectionFlags & kDataBrowserSelectOnlyOne) && chosen.size() > 1 &&
        operation != kDataBrowserItemsRemove)
        chosen.erase(chosen.begin(), chosen.end() - 1);
    r->ApplySelection(chosen, operation);
    return noErr;
}

OSStatus GetDataBrowserSelectionAnchor(ControlRef browser, DataBrowserItemID* first,
                                       DataBrowserItemID* last) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    // The first and the last selected row in display order; both are the same for one selected
    // row, and 0 for none.
    DataBrowserItemID a = 0, b = 0;
    if (r->selectedCount != 0) {
        const std::vector<Node*>& rows = r->Flat();
        for (Node* n : rows)
            if (n->bits & kNodeSelected) {
                a = n->id;
                break;
            }
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if ((*it)->bits & kNodeSelected) {
                b = (*it)->id;
                break;
            }
    }
    if (first != nullptr)
        *first = a;
    if (last != nullptr)
        *last = b;
    return noErr;
}

OSStatus SetDataBrowserSelectionFlags(ControlRef browser, DataBrowserSelectionFlags flags) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    r->selectionFlags = flags;
    r->ApplyViewSettings();
    return noErr;
}

OSStatus GetDataBrowserSelectionFlags(ControlRef browser, DataBrowserSelectionFlags* flags) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (flags != nullptr)
        *flags = r->selectionFlags;
    return noErr;
}

OSStatus RevealDataBrowserItem(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID propertyID,
                               DataBrowserRevealOptions options) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    r->RunPending();
    Node* n = item != 0 ? r->Find(item) : nullptr;
    if (n == nullptr)
        return errDataBrowserItemNotFound;
    r->Reveal(n, propertyID, options);
    return noErr;
}

OSStatus ExecuteDataBrowserEditCommand(ControlRef browser, DataBrowserEditCommand command) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (command != kDataBrowserEditMsgSelectAll)
        return paramErr;
    if (r->tree == nullptr || (r->selectionFlags & kDataBrowserSelectOnlyOne) || r->columns.empty())
        return noErr;
    // Every row, level by level, in as few ranges as there are levels.
    QItemSelection all;
    std::vector<Node*> containers{&r->root};
    int last = int(r->columns.size()) - 1;
    for (size_t i = 0; i < containers.size(); i++) {
        Node* p = containers[i];
        if (p->children.empty())
            continue;
        // One range per container covers all its rows, from the first cell of the first row to the
        // last cell of the last. 1000 rows at the top level take a single range.
        all.append(
            QItemSelectionRange(r->IndexOf(p->children.front(), 0), r->IndexOf(p->children.back(), last)));
        for (Node* c : p->children)
            if (!c->children.empty())
                containers.push_back(c);
    }
    if (!all.isEmpty())
        r->tree->selectionModel()->select(all, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return noErr;
}

OSStatus OpenDataBrowserContainer(ControlRef browser, DataBrowserItemID container) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    Node* n = container != 0 ? r->Find(container) : nullptr;
    if (n == nullptr)
        return errDataBrowserItemNotFound;
    // The id is tested before this, so an unknown one is reported at once even if the work has to
    // wait. It is looked up again afterwards because Defer, when it does not queue, first runs
    // older work that may remove the row.
    if (r->Defer([browser, container] { OpenDataBrowserContainer(browser, container); }))
        return noErr;
    n = r->Find(container);
    if (n == nullptr)
        return errDataBrowserItemNotFound;
    return r->OpenNode(n, false) ? OSStatus(noErr) : OSStatus(paramErr);
}

OSStatus CloseDataBrowserContainer(ControlRef browser, DataBrowserItemID container) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    Node* n = container != 0 ? r->Find(container) : nullptr;
    if (n == nullptr)
        return errDataBrowserItemNotFound;
    if (r->Defer([browser, container] { CloseDataBrowserContainer(browser, container); }))
        return noErr;
    n = r->Find(container);
    // A container that disappeared in the meantime counts as closed, so this is no error.
    if (n != nullptr)
        r->CloseNode(n, false);
    return noErr;
}

OSStatus AddDataBrowserListViewColumn(ControlRef browser, DataBrowserListViewColumnDesc* columnDesc,
                                      DataBrowserTableViewColumnIndex position) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (columnDesc == nullptr || columnDesc->propertyID == 0)
        return paramErr;
    // Each property may have one column only, because columns are found by it.
    if (r->ColumnIndex(columnDesc->propertyID) >= 0)
        return errDataBrowserPropertyNotSupported;
    Column column;
    column.property = columnDesc->propertyID;
    column.type = columnDesc->propertyType;
    column.flags = columnDesc->propertyFlags;
    column.header = columnDesc->headerBtnDesc;
    // The record keeps its own reference to the title, which disposal releases.
    if (column.header.titleString != nullptr)
        CFRetain(column.header.titleString);
    // A new column is appended to the model whatever position says. The position is then reached
    // by moving the header's section, so the logical numbers of older columns do not change.
    int at = int(r->columns.size());
    r->model->BeginColumns(at);
    r->columns.push_back(column);
    r->stamp++;
    r->model->EndColumns();
    if (r->tree != nullptr) {
        QHeaderView* header = r->tree->header();
        r->quiet++;
        // At least 100 wide to begin with. quiet keeps this and the move below from being reported
        // as the user's doing.
        header->resizeSection(at, std::max<int>(column.header.minimumWidth, 100));
        if (position != kDataBrowserListViewAppendColumn && int(position) < at)
            header->moveSection(header->visualIndex(at), int(position));
        r->quiet--;
        if (r->disclosure == 0 && at == 0)
            r->disclosure = column.property;
        r->ApplyViewSettings();
        // The sort property may have been set before its column existed; now its arrow can be
        // drawn.
        r->SetSort(r->sortProperty, r->sortOrder, false);
    }
    return noErr;
}

OSStatus GetDataBrowserTableViewColumnCount(ControlRef browser, UInt32* numColumns) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (numColumns != nullptr)
        *numColumns = UInt32(r->columns.size());
    return noErr;
}

OSStatus GetDataBrowserTableViewColumnProperty(ControlRef browser, DataBrowserTableViewColumnIndex position,
                                               DataBrowserPropertyID* property) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (property == nullptr)
        return paramErr;
    if (position >= r->columns.size() || r->tree == nullptr)
        return errDataBrowserPropertyNotFound;
    // The position is the visual one, counted as the user sees the columns, and is turned into the
    // logical number first.
    int logical = r->tree->header()->logicalIndex(int(position));
    if (logical < 0)
        return errDataBrowserPropertyNotFound;
    *property = r->columns[size_t(logical)].property;
    return noErr;
}

OSStatus GetDataBrowserListViewHeaderDesc(ControlRef browser, DataBrowserPropertyID column,
                                          DataBrowserListViewHeaderDesc* desc) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    int i = r->ColumnIndex(column);
    if (i < 0)
        return errDataBrowserPropertyNotFound;
    if (desc == nullptr)
        return paramErr;
    // The version field belongs to the caller, so it is saved across the assignment and put back.
    UInt32 version = desc->version;
    *desc = r->columns[size_t(i)].header;
    desc->version = version;
    if (desc->titleString != nullptr)
        CFRetain(desc->titleString); // the caller's copy
    return noErr;
}

OSStatus SetDataBrowserTableViewNamedColumnWidth(ControlRef browser, DataBrowserPropertyID column,
                                                 UInt16 width) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    int i = r->ColumnIndex(column);
    if (i < 0)
        return errDataBrowserPropertyNotFound;
    if (r->tree != nullptr) {
        // With quiet raised, the sectionResized handler neither holds the width to the column's
        // limits nor reports it, so the program gets the width it asks for, up to 32767.
        r->quiet++;
        r->tree->header()->resizeSection(i, std::min<int>(width, 32767));
        r->quiet--;
    }
    return noErr;
}

OSStatus GetDataBrowserTableViewNamedColumnWidth(ControlRef browser, DataBrowserPropertyID column,
                                                 UInt16* width) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    int i = r->ColumnIndex(column);
    if (i < 0)
        return errDataBrowserPropertyNotFound;
    if (width != nullptr)
        *width = r->tree != nullptr ? UInt16(r->tree->header()->sectionSize(i)) : 0;
    return noErr;
}

OSStatus SetDataBrowserListViewDisclosureColumn(ControlRef browser, DataBrowserPropertyID column,
                                                Boolean expandableRows) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (column != 0 && r->ColumnIndex(column) < 0)
        return errDataBrowserPropertyNotFound;
    r->disclosure = column;
    r->expandableRows = expandableRows;
    r->ApplyViewSettings();
    return noErr;
}

OSStatus GetDataBrowserListViewDisclosureColumn(ControlRef browser, DataBrowserPropertyID* column,
                                                Boolean* expandableRows) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (column != nullptr)
        *column = r->disclosure;
    if (expandableRows != nullptr)
        *expandableRows = r->expandableRows;
    return noErr;
}

OSStatus SetDataBrowserListViewHeaderBtnHeight(ControlRef browser, UInt16 height) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (r->tree != nullptr) {
        // A height of 0 hides the header, and the getter answers 0 for a hidden one.
        r->tree->header()->setVisible(height != 0);
        if (height != 0)
            r->tree->header()->setFixedHeight(height);
    }
    return noErr;
}

OSStatus GetDataBrowserListViewHeaderBtnHeight(ControlRef browser, UInt16* height) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (height != nullptr) {
        QHeaderView* header = r->tree != nullptr ? r->tree->header() : nullptr;
        *height = header == nullptr || header->isHidden() ? 0 : UInt16(header->sizeHint().height());
    }
    return noErr;
}

OSStatus SetDataBrowserTableViewRowHeight(ControlRef browser, UInt16 height) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    r->rowHeight = height;
    if (r->tree != nullptr)
        r->tree->doItemsLayout();
    return noErr;
}

OSStatus GetDataBrowserTableViewRowHeight(ControlRef browser, UInt16* height) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (height == nullptr)
        return paramErr;
    if (r->rowHeight != 0 || r->tree == nullptr) {
        *height = r->rowHeight;
        return noErr;
    }
    // No height was set, so it is worked out as the style would: the largest of the style's size
    // for a cell with text, the icon and the font's height. With 20, 16 and 17 the answer is 20.
    // The sample text has a tall letter and one that goes below the line.
    QStyleOptionViewItem option;
    option.initFrom(r->tree);
    option.decorationSize = r->tree->iconSize();
    option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    option.text = QStringLiteral("Xg");
    option.icon = QIcon();
    option.widget = r->tree;
    QSize size = r->tree->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), r->tree);
    *height =
        UInt16(std::max({size.height(), r->tree->iconSize().height(), r->tree->fontMetrics().height()}));
    return noErr;
}

OSStatus SetDataBrowserTableViewGeometry(ControlRef browser, Boolean, Boolean variableHeightRows) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    // Rows of one height keep a long list fast; rows of their own heights
    // are not offered.
    return variableHeightRows ? OSStatus(errDataBrowserPropertyNotSupported) : OSStatus(noErr);
}

OSStatus SetDataBrowserTableViewHiliteStyle(ControlRef browser, DataBrowserTableViewHiliteStyle style) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    r->hilite = style; // the desktop's style draws selected rows its own way either way
    return noErr;
}

OSStatus DataBrowserChangeAttributes(ControlRef browser, DataBrowserAttributes attributesToSet,
                                     DataBrowserAttributes attributesToClear) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    // Clearing is applied last, so a flag named in both arguments ends up off.
    r->attributes = (r->attributes | attributesToSet) & ~attributesToClear;
    r->ApplyViewSettings();
    return noErr;
}

OSStatus SetDataBrowserHasScrollBars(ControlRef browser, Boolean horizontal, Boolean vertical) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    r->hScroll = horizontal;
    r->vScroll = vertical;
    r->ApplyViewSettings();
    return noErr;
}

OSStatus GetDataBrowserHasScrollBars(ControlRef browser, Boolean* horizontal, Boolean* vertical) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (horizontal != nullptr)
        *horizontal = r->hScroll;
    if (vertical != nullptr)
        *vertical = r->vScroll;
    return noErr;
}

OSStatus GetDataBrowserTableViewItemRow(ControlRef browser, DataBrowserItemID item,
                                        DataBrowserTableViewRowIndex* row) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    Node* n = item != 0 ? r->Find(item) : nullptr;
    if (n == nullptr)
        return errDataBrowserItemNotFound;
    // flatRow is right only after the flat list is rebuilt, so this comes before it is read. Rows
    // are counted from 0 through all open levels.
    r->Flat();
    if (row != nullptr)
        *row = DataBrowserTableViewRowIndex(n->flatRow);
    return noErr;
}

OSStatus GetDataBrowserTableViewItemID(ControlRef browser, DataBrowserTableViewRowIndex row,
                                       DataBrowserItemID* item) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    const std::vector<Node*>& rows = r->Flat();
    if (row >= rows.size())
        return errDataBrowserItemNotFound;
    if (item != nullptr)
        *item = rows[row]->id;
    return noErr;
}

OSStatus GetDataBrowserItemPartBounds(ControlRef browser, DataBrowserItemID item,
                                      DataBrowserPropertyID property, DataBrowserPropertyPart part,
                                      Rect* bounds) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (bounds == nullptr)
        return paramErr;
    Node* n = item != 0 ? r->Find(item) : nullptr;
    int column = r->ColumnIndex(property);
    if (n == nullptr || r->tree == nullptr)
        return errDataBrowserItemNotFound;
    if (column < 0)
        return errDataBrowserPropertyNotFound;
    QModelIndex index = r->IndexOf(n, column);
    QRect cell = r->tree->visualRect(index);
    // The view has no valid rectangle for a cell it does not show, and this reports it as not
    // found.
    if (!cell.isValid())
        return errDataBrowserItemNotFound;
    QStyleOptionViewItem option;
    option.initFrom(r->tree->viewport());
    option.rect = cell;
    option.widget = r->tree;
    if (auto* cells = dynamic_cast<CellDelegate*>(r->tree->itemDelegate()))
        cells->Prepare(&option, index);
    QStyle* style = r->tree->style();
    QRect area;
    switch (part) {
    case kDataBrowserPropertyEnclosingPart:
    case kDataBrowserPropertyContentPart:
        area = cell;
        break;
    case kDataBrowserPropertyTextPart:
        area = style->subElementRect(QStyle::SE_ItemViewItemText, &option, r->tree);
        // The style gives the whole space for the text; the result is cut to what the text takes
        // plus 4, but not beyond that space.
        area.setWidth(std::min(area.width(), option.fontMetrics.horizontalAdvance(option.text) + 4));
        break;
    case kDataBrowserPropertyIconPart:
        area = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, r->tree);
        break;
    case kDataBrowserPropertyDisclosurePart: {
        if (column != r->ColumnIndex(r->disclosure))
            return errDataBrowserInvalidPropertyPart;
        int indent = r->tree->indentation();
        // The triangle is not part of the cell: it sits in the strip one indentation wide just
        // left of it. Only the disclosure column has one.
        area = QRect(cell.left() - indent, cell.top(), indent, cell.height());
        break;
    }
    default:
        return errDataBrowserInvalidPropertyPart;
    }
    // Qt measured within the viewport, while the caller counts from the browser's own corner. The
    // offset accounts for the header above the rows.
    QPoint offset = r->tree->viewport()->mapTo(r->tree, QPoint(0, 0));
    // QRect's bottom and right name the last pixel inside, the Rect's edges the first one outside,
    // hence the + 1 below: top 10 and height 20 give bottom() 29 and an edge of 30.
    area.translate(offset);
    *bounds =
        Rect{SInt16(area.top()), SInt16(area.left()), SInt16(area.bottom() + 1), SInt16(area.right() + 1)};
    return noErr;
}

OSStatus SetDataBrowserSortProperty(ControlRef browser, DataBrowserPropertyID property) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    // A sort reorders the children lists, which must not happen while the view is drawing them or
    // a comparison is under way.
    if (r->Defer([browser, property] { SetDataBrowserSortProperty(browser, property); }))
        return noErr;
    r->SetSort(property, r->sortOrder, false);
    return noErr;
}

OSStatus GetDataBrowserSortProperty(ControlRef browser, DataBrowserPropertyID* property) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (property != nullptr)
        *property = r->sortProperty;
    return noErr;
}

OSStatus SetDataBrowserSortOrder(ControlRef browser, DataBrowserSortOrder order) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (r->Defer([browser, order] { SetDataBrowserSortOrder(browser, order); }))
        return noErr;
    r->SetSort(r->sortProperty, order, false);
    return noErr;
}

OSStatus GetDataBrowserSortOrder(ControlRef browser, DataBrowserSortOrder* order) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (order != nullptr)
        *order = r->sortOrder;
    return noErr;
}

OSStatus SetDataBrowserScrollPosition(ControlRef browser, UInt32 top, UInt32 left) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (r->tree != nullptr) {
        // Cut to what an int can hold, as Qt's scroll bars count in int. The bar then limits the
        // value to its own range.
        r->tree->verticalScrollBar()->setValue(int(std::min<UInt32>(top, INT32_MAX)));
        r->tree->horizontalScrollBar()->setValue(int(std::min<UInt32>(left, INT32_MAX)));
    }
    return noErr;
}

OSStatus GetDataBrowserScrollPosition(ControlRef browser, UInt32* top, UInt32* left) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (top != nullptr)
        *top = r->tree != nullptr ? UInt32(std::max(0, r->tree->verticalScrollBar()->value())) : 0;
    if (left != nullptr)
        *left = r->tree != nullptr ? UInt32(std::max(0, r->tree->horizontalScrollBar()->value())) : 0;
    return noErr;
}

OSStatus SetDataBrowserEditItem(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    // Item 0 ends an open rename and saves it.
    if (item == 0) {
        if (r->tree != nullptr)
            r->tree->CloseOpenEditor(true);
        return noErr;
    }
    Node* n = r->Find(item);
    if (n == nullptr)
        return errDataBrowserItemNotFound;
    if (r->ColumnIndex(property) < 0)
        return errDataBrowserPropertyNotFound;
    // The outcome is not passed on: noErr is returned even if the caller's callback says that the
    // item cannot be edited. GetDataBrowserEditItem tells whether a field is open.
    r->BeginEdit(n, property);
    return noErr;
}

OSStatus GetDataBrowserEditItem(ControlRef browser, DataBrowserItemID* item,
                                DataBrowserPropertyID* property) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (item != nullptr)
        *item = r->editor != nullptr ? r->editItem : 0;
    if (property != nullptr)
        *property = r->editor != nullptr ? r->editProperty : 0;
    return noErr;
}

Boolean IsDataBrowserRenameKeyEvent(ControlRef browser, EventRef event) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r != nullptr && r->tree != nullptr) {
        // Asks first which key the tree is delivering right now, which works without a Carbon
        // event. Only if that is no rename key is the event's text looked at.
        int key = r->tree->KeyBeingDelivered();
        if (key == Qt::Key_F2 || key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    if (event == nullptr || GetEventClass(event) != kEventClassTextInput ||
        GetEventKind(event) != kEventTextInputUnicodeForKeyEvent)
        return false;
    UniChar first = 0;
    ByteCount size = 0;
    if (GetEventParameter(event, kEventParamTextInputSendText, 'utxt', nullptr, sizeof first, &size,
                          &first) != noErr ||
        size < sizeof first)
        return false;
    return first == 3 || first == 10 || first == 13;
}

Boolean IsDataBrowserTypeSelecting(ControlRef browser) {
    DataBrowserRecord* r = RecordOf(browser);
    // Uses the same pause as keyboardSearch: true for as long as one more key would extend the
    // name and not start a new one.
    return r != nullptr && !r->typed.isEmpty() && r->typedAt.isValid() &&
           r->typedAt.elapsed() <= kTypeSelectPauseMs;
}

// Hands the caller a new dictionary to release. It holds the columns from left to right with their
// widths, and the sort property and order, under the keys SetDataBrowserUserState reads back.
OSStatus GetDataBrowserUserState(ControlRef browser, CFDictionaryRef* state) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (state == nullptr)
        return paramErr;
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (dict == nullptr || list == nullptr) {
        if (dict != nullptr)
            CFRelease(dict);
        if (list != nullptr)
            CFRelease(list);
        return memFullErr;
    }
    // The dictionary retains the number, so the reference made here is released at once.
    auto put = [](CFMutableDictionaryRef d, CFStringRef key, SInt64 value) {
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
        CFDictionarySetValue(d, key, number);
        CFRelease(number);
    };
    for (size_t v = 0; v < r->columns.size(); v++) {
        // Goes by visual place, so the order of the array is the order of the columns on screen.
        // Without a tree the order of adding stands in for it, with widths of 0.
        int logical = r->tree != nullptr ? r->tree->header()->logicalIndex(int(v)) : int(v);
        if (logical < 0)
            continue;
        CFMutableDictionaryRef column = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
        put(column, CFSTR("Property"), r->columns[size_t(logical)].property);
        put(column, CFSTR("Width"), r->tree != nullptr ? r->tree->header()->sectionSize(logical) : 0);
        CFArrayAppendValue(list, column);
        CFRelease(column);
    }
    CFDictionarySetValue(dict, CFSTR("Columns"), list);
    CFRelease(list);
    put(dict, CFSTR("SortProperty"), r->sortProperty);
    put(dict, CFSTR("SortOrder"), r->sortOrder);
    *state = dict;
    return noErr;
}

namespace {

bool ReadNumber(CFDictionaryRef dict, CFStringRef key, SInt64& value) {
    CFTypeRef v = CFDictionaryGetValue(dict, key);
    // The state may come from a stored file, so a missing key or a value of another type is
    // answered with false instead of being read as a number.
    return v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &value);
}

} // namespace

// Takes what it can use and leaves the rest as it is: unknown columns, entries of the wrong type
// and bad sort values are passed over without an error.
OSStatus SetDataBrowserUserState(ControlRef browser, CFDictionaryRef state) {
    DataBrowserRecord* r = RecordOf(browser);
    if (r == nullptr)
        return controlHandleInvalidErr;
    if (state == nullptr || CFGetTypeID(state) != CFDictionaryGetTypeID())
        return paramErr;
    CFTypeRef columns = CFDictionaryGetValue(state, CFSTR("Columns"));
    if (columns != nullptr && CFGetTypeID(columns) == CFArrayGetTypeID() && r->tree != nullptr) {
        auto list = static_cast<CFArrayRef>(columns);
        QHeaderView* header = r->tree->header();
        // The next visual place to fill. With columns A, B, C and a list of C then A, C moves to
        // place 0 (C, A, B) and A is taken at place 1; B, which is not named, stays behind them.
        int place = 0;
        r->quiet++;
        for (CFIndex i = 0; i < CFArrayGetCount(list) && place < int(r->columns.size()); i++) {
            CFTypeRef item = CFArrayGetValueAtIndex(list, i);
            if (item == nullptr || CFGetTypeID(item) != CFDictionaryGetTypeID())
                continue;
            auto column = static_cast<CFDictionaryRef>(item);
            SInt64 property = 0, width = 0;
            if (!ReadNumber(column, CFSTR("Property"), property) || property <= 0 || property > 0xFFFFFFFFll)
                continue;
            int logical = r->ColumnIndex(DataBrowserPropertyID(property));
            // Places below place are already filled, so a column found there was named earlier in
            // the list.
            if (logical < 0 || header->visualIndex(logical) < place)
                continue; // unknown, or named twice
            header->moveSection(header->visualIndex(logical), place++);
            if (ReadNumber(column, CFSTR("Width"), width)) {
                const DataBrowserListViewHeaderDesc& h = r->columns[size_t(logical)].header;
                SInt64 high = std::max<SInt64>(h.minimumWidth, h.maximumWidth);
                // A stored width is held to the column's present limits. The upper limit is made
                // no less than the lower, as clamp requires.
                header->resizeSection(logical, int(std::clamp<SInt64>(width, h.minimumWidth, high)));
            }
        }
        r->quiet--;
    }
    SInt64 property = 0, order = 0;
    // 0 is valid and means no sorting; any other property must have a column here. If either half
    // of the sort is unusable, the present one is kept for that half.
    bool hasProperty = ReadNumber(state, CFSTR("SortProperty"), property) && property >= 0 &&
                       property <= 0xFFFFFFFFll &&
                       (property == 0 || r->ColumnIndex(DataBrowserPropertyID(property)) >= 0);
    bool hasOrder = ReadNumber(state, CFSTR("SortOrder"), order) &&
                    (order == kDataBrowserOrderIncreasing || order == kDataBrowserOrderDecreasing);
    r->SetSort(hasProperty ? DataBrowserPropertyID(property) : r->sortProperty,
               hasOrder ? DataBrowserSortOrder(order) : r->sortOrder, false);
    return noErr;
}

OSStatus GetDataBrowserItemDataProperty(DataBrowserItemDataRef itemData, DataBrowserPropertyID* property) {
    if (itemData == nullptr || property == nullptr)
        return paramErr;
    *property = itemData->property;
    return noErr;
}

OSStatus SetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef text) {
    if (itemData == nullptr)
        return paramErr;
    // Copied before the old text is released, because the caller may pass the very string that is
    // held here.
    CFStringRef copy = text != nullptr ? CFStringCreateCopy(nullptr, text) : nullptr;
    if (itemData->text != nullptr)
        CFRelease(itemData->text);
    itemData->text = copy;
    return noErr;
}

OSStatus GetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef* text) {
    if (itemData == nullptr || text == nullptr)
        return paramErr;
    *text = itemData->text != nullptr ? CFStringCreateCopy(nullptr, itemData->text) : CFSTR("");
    if (itemData->text == nullptr)
        CFRetain(*text);
    return noErr;
}

OSStatus SetDataBrowserItemDataIcon(DataBrowserItemDataRef itemData, IconRef icon) {
    if (itemData == nullptr)
        return paramErr;
    if (icon != nullptr && LiveIcon(icon) == nullptr)
        return paramErr;
    // The new icon is acquired before the old one is released, so setting the same icon again does
    // not let it go in between.
    if (icon != nullptr)
        AcquireIconRef(icon);
    if (itemData->icon != nullptr)
        ReleaseIconRef(itemData->icon);
    itemData->icon = icon;
    return noErr;
}

OSStatus SetDataBrowserItemDataBooleanValue(DataBrowserItemDataRef itemData, Boolean value) {
    if (itemData == nullptr)
        return paramErr;
    itemData->boolean = value;
    // Marks that an answer was given, so that false counts as one and does not give way to the
    // default.
    itemData->hasBoolean = true;
    return noErr;
}

OSStatus SetDataBrowserItemDataItemID(DataBrowserItemDataRef itemData, DataBrowserItemID item) {
    if (itemData == nullptr)
        return paramErr;
    itemData->itemID = item;
    itemData->hasItemID = true;
    return noErr;
}

OSStatus SetDataBrowserItemDataLongDateTime(DataBrowserItemDataRef itemData, const LongDateTime* date) {
    if (itemData == nullptr || date == nullptr)
        return paramErr;
    itemData->date = *date;
    itemData->hasDate = true;
    // Cleared here so that the last call decides: a full date set after a day is shown with its
    // time again.
    itemData->dayOnly = false;
    return noErr;
}

OSStatus SetDataBrowserItemDataDay(DataBrowserItemDataRef itemData, const LongDateTime* date) {
    // Stores the date the ordinary way and then marks it as a day, in that order, since the other
    // call clears the mark. On an error nothing is changed.
    const OSStatus err = SetDataBrowserItemDataLongDateTime(itemData, date);
    if (err == noErr)
        itemData->dayOnly = true;
    return err;
}
