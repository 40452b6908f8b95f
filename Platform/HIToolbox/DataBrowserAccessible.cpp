// The data browser as screen readers hear it: a table whose column headers
// are the columns' titles, whose rows are headed by the cell of the name
// column, and whose cells say what the row shows. Children are numbered as
// the tree view numbers them in its focus and selection notices: the
// headers first (one per column, shown or not), then row by row.
#include "HIToolbox/DataBrowserInternal.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>

#include <map>

namespace {

// Answers Qt's accessibility queries for a DataBrowserTreeView. Factory wraps the view in a
// TableAccessible, which makes a CellAccessible for a header or cell when one is asked for and
// keeps its id in a map, so that repeated questions get the same interface. Row numbers and
// selection come from the DataBrowser functions on the view's record, while geometry, focus and
// expansion come from the Qt view. Cells hold no pointer to their table but find it again through
// the view. The map is emptied on a table model change and when the table ends, and clients then
// get fresh interfaces.
class TableAccessible;

// A header (row -1) or a cell of a shown row, known by its model index so
// that it stays with its row when rows come and go.
class CellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // The header flag is fixed here because the persistent index turns invalid once its row is
    // removed. Without the flag, a cell whose row has gone would look like a header.
    CellAccessible(DataBrowserTreeView* tree, const QModelIndex& index, int column)
        : view(tree), cell(index), header(!index.isValid()), section(column) {}

    // The QPointer is null once the view is destroyed. After that test a header lives as long as
    // its section number is below the column count, and a cell as long as its persistent index is
    // valid.
    bool isValid() const override {
        return view != nullptr && view->record != nullptr &&
               (header ? section < view->model()->columnCount() : cell.isValid());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view != nullptr ? view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(view.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}
    // Headers refuse the table cell interface although the class implements it, so rowIndex's -1
    // is not offered to clients as a cell position.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface && !header
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Description))
            return {};
        if (t == QAccessible::Description)
            return {};
        if (header)
            return view->model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        return cell.data(Qt::AccessibleTextRole).toString();
    }
    QRect rect() const override {
        if (!isValid())
            return {};
        if (header) {
            // Section positions are relative to the header's own viewport, and rows are relative
            // to the tree's viewport. Each rectangle must be mapped through the widget it was
            // measured in.
            QHeaderView* h = view->header();
            QRect r(h->sectionViewportPosition(section), 0, h->sectionSize(section), h->height());
            return QRect(h->viewport()->mapToGlobal(r.topLeft()), r.size());
        }
        QRect r = view->visualRect(cell);
        return QRect(view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return header ? QAccessible::ColumnHeader : QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        if (header) {
            s.invisible = view->header()->isHidden();
            return s;
        }
        // A row scrolled out of sight has a rectangle outside the viewport, and an index that is
        // not laid out has an invalid one. Both count as invisible, yet the cell itself stays
        // valid.
        QRect shown = view->visualRect(cell);
        s.invisible = !shown.isValid() || !view->viewport()->rect().intersects(shown);
        s.selectable = true;
        s.multiSelectable = view->selectionMode() != QAbstractItemView::SingleSelection;
        s.selected = isSelected();
        s.focusable = true;
        s.focused = view->hasFocus() && view->currentIndex() == cell;
        // Expansion is told on the name column's cell alone, since that column carries the
        // triangle. A closed container there sets expandable and collapsed, while a row without
        // children sets none of the three flags.
        if (cell.column() == DataBrowserNameColumn(view->record) && view->model()->hasChildren(cell)) {
            s.expandable = true;
            s.expanded = view->isExpanded(cell);
            s.collapsed = !s.expanded;
        }
        return s;
    }

    // Selection goes by row, so the cells of one row give the same answer.
    bool isSelected() const override {
        return isValid() && !header && DataBrowserRowSelected(view->record, rowIndex());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    int columnIndex() const override { return header ? section : cell.column(); }
    // The -1 for headers makes the arithmetic in indexOfChild work without a special case: (-1 +
    // 1) * columns + section is just the section.
    int rowIndex() const override { return header ? -1 : DataBrowserRowOfIndex(view->record, cell); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // Guarded because a client may still hold this interface after the view is gone; isValid tests
    // it before the other members are used.
    QPointer<DataBrowserTreeView> view;
    QPersistentModelIndex cell;
    bool header;
    int section;
};

class TableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TableAccessible(DataBrowserTreeView* tree) : QAccessibleWidget(tree, QAccessible::Table) {}
    // The cells are registered with QAccessible and would stay there after the table, so they are
    // deleted with it.
    ~TableAccessible() override { Forget(); }

    DataBrowserTreeView* Tree() const { return static_cast<DataBrowserTreeView*>(widget()); }
    // A table is named by what holds it when it has no name of its own (the
    // pane or view it lists for, else its window), so that a screen reader
    // arriving in it hears which list it is in.
    QString text(QAccessible::Text t) const override {
        QString own = QAccessibleWidget::text(t);
        if (t != QAccessible::Name || !own.isEmpty())
            return own;
        for (QWidget* w = Tree()->parentWidget(); w != nullptr; w = w->parentWidget()) {
            // The window test comes first, so the walk ends at the window and uses its title,
            // without the [*] that Qt reserves for its modified mark.
            if (w->isWindow())
                return w->windowTitle().remove(QStringLiteral("[*]"));
            if (!w->accessibleName().isEmpty())
                return w->accessibleName();
        }
        return own;
    }
    // Zero without a model. Then childCount is 0 and child returns before dividing by the column
    // count.
    int Columns() const { return Tree()->model() != nullptr ? Tree()->model()->columnCount() : 0; }

    // One interface per cell, made when first asked for and let go when
    // the rows change.
    QAccessibleInterface* Cell(const QModelIndex& index, int column) const {
        // Also catches the -1 that logicalIndexAt gives for a point beyond the last header
        // section. An index from another column is refused, as it would be filed under the wrong
        // key.
        if (column < 0 || column >= Columns() || (index.isValid() && index.column() != column))
            return nullptr;
        // Headers are filed under a null pointer and their column, cells under their index's
        // internal pointer and column.
        auto key = std::make_pair(index.isValid() ? index.internalPointer() : nullptr, column);
        auto found = cells.find(key);
        // A stored id is trusted only while it still resolves and its cell is still valid. If a
        // new row's internal pointer equals that of a removed row, the old cell's index is invalid
        // and a new interface takes over the entry.
        if (found != cells.end() && QAccessible::accessibleInterface(found->second) != nullptr &&
            QAccessible::accessibleInterface(found->second)->isValid())
            return QAccessible::accessibleInterface(found->second);
        auto* made = new CellAccessible(Tree(), index, column);
        // Registering hands the interface to QAccessible, which owns it from here on. Keeping the
        // id and not the pointer lets a later lookup notice that the interface has been deleted.
        cells[key] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    // Const, with a mutable map, because the const query methods fill the map as they go.
    void Forget() const {
        for (auto& [key, id] : cells)
            QAccessible::deleteAccessibleInterface(id);
        cells.clear();
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    // The extra row is the headers: 5 rows in 3 columns make 18 children.
    int childCount() const override { return (rowCount() + 1) * Columns(); }
    QAccessibleInterface* child(int index) const override {
        int columns = Columns();
        if (index < 0 || columns == 0)
            return nullptr;
        // Undoes the numbering of indexOfChild. With 3 columns, child 2 gives row -1, the header
        // of column 2, and child 7 gives row 1, column 1.
        int row = index / columns - 1, column = index % columns;
        return row < 0 ? Cell({}, column) : cellAt(row, column);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        auto* cell = dynamic_cast<const CellAccessible*>(child);
        // A removed row's cell or a foreign interface has no number. Validity must be checked
        // before rowIndex, which reads the record through the view.
        if (cell == nullptr || !cell->isValid())
            return -1;
        return (cell->rowIndex() + 1) * Columns() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Rows are tried first. The header scrolls in a viewport of its own, so the screen point
        // is mapped a second time for it.
        QPoint inView = Tree()->viewport()->mapFromGlobal(QPoint(x, y));
        QModelIndex index = Tree()->indexAt(inView);
        if (index.isValid())
            return Cell(index, index.column());
        QHeaderView* header = Tree()->header();
        QPoint inHeader = header->viewport()->mapFromGlobal(QPoint(x, y));
        if (!header->isHidden() && header->viewport()->rect().contains(inHeader))
            return Cell({}, header->logicalIndexAt(inHeader));
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        QModelIndex current = Tree()->currentIndex();
        return Tree()->hasFocus() && current.isValid() ? Cell(current, current.column()) : nullptr;
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        QModelIndex index = DataBrowserIndexAtRow(Tree()->record, row, column);
        return index.isValid() ? Cell(index, column) : nullptr;
    }
    // Whole rows are selected, so each counts with its full set of columns, as in selectedCells.
    int selectedCellCount() const override { return selectedRowCount() * Columns(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> out;
        for (int row : selectedRows())
            for (int c = 0; c < Columns(); c++)
                out.push_back(cellAt(row, c));
        return out;
    }
    QString columnDescription(int column) const override {
        return Tree()->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    QString rowDescription(int row) const override {
        // For a row out of range the index is invalid and its data empty, which gives an empty
        // string.
        return DataBrowserIndexAtRow(Tree()->record, row, DataBrowserNameColumn(Tree()->record))
            .data(Qt::AccessibleTextRole)
            .toString();
    }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override { return Columns(); }
    int rowCount() const override { return DataBrowserRowCount(Tree()->record); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> out;
        for (int r = 0, n = rowCount(); r < n; r++)
            if (DataBrowserRowSelected(Tree()->record, r))
                out.push_back(r);
        return out;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return DataBrowserRowSelected(Tree()->record, row); }
    bool selectRow(int row) override {
        // Where the view allows more than one selected row, this one joins the others; in single
        // selection it replaces them.
        DataBrowserSelectRow(Tree()->record, row, true,
                             Tree()->selectionMode() != QAbstractItemView::SingleSelection);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override {
        DataBrowserSelectRow(Tree()->record, row, false, false);
        return true;
    }
    bool unselectColumn(int) override { return false; }
    // Row numbers may have shifted or rows gone, so the whole map is dropped and rebuilt as
    // clients ask again.
    void modelChange(QAccessibleTableModelChangeEvent*) override { Forget(); }

    mutable std::map<std::pair<void*, int>, QAccessible::Id> cells;
};

QList<QAccessibleInterface*> CellAccessible::columnHeaderCells() const {
    auto* table = dynamic_cast<TableAccessible*>(parent());
    QAccessibleInterface* h = table != nullptr ? table->Cell({}, columnIndex()) : nullptr;
    return h != nullptr ? QList<QAccessibleInterface*>{h} : QList<QAccessibleInterface*>{};
}

// Gives the name column's cell of the same row. The table is tested first: without a view there is
// no parent, and view->record must not be read then.
QList<QAccessibleInterface*> CellAccessible::rowHeaderCells() const {
    auto* table = dynamic_cast<TableAccessible*>(parent());
    QAccessibleInterface* h =
        table != nullptr ? table->cellAt(rowIndex(), DataBrowserNameColumn(view->record)) : nullptr;
    return h != nullptr ? QList<QAccessibleInterface*>{h} : QList<QAccessibleInterface*>{};
}

// Null for other objects lets Qt go on to the next factory.
QAccessibleInterface* Factory(const QString&, QObject* object) {
    auto* tree =
        object != nullptr && object->isWidgetType() ? dynamic_cast<DataBrowserTreeView*>(object) : nullptr;
    return tree != nullptr ? new TableAccessible(tree) : nullptr;
}

} // namespace

void InstallDataBrowserAccessibility() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        InstallAccessibility(); // first, so this one is asked before it
        QAccessible::installFactory(Factory);
    }
}
