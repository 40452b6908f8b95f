// Private to the HIToolbox library: the tree view under a data browser
// (DataBrowser.h) and what HIView.cpp needs to make and end one.
#pragma once

#include "HIToolbox/HIToolboxInternal.h"

#include <QTreeView>

struct DataBrowserRecord;

// The desktop's tree view, told of the browser it shows. HIView.cpp wraps
// it in the view widget that turns its input into the control's Carbon
// events; what no handler takes comes back to these overrides.
class DataBrowserTreeView : public QTreeView {
public:
    DataBrowserRecord* record = nullptr;

    // The rename field of this browser, if one is open.
    QWidget* OpenEditor() const;
    // Hands the field's text on (when asked) and closes it.
    void CloseOpenEditor(bool commit);
    int KeyBeingDelivered() const { return deliveredKey; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void startDrag(Qt::DropActions actions) override;
    void keyboardSearch(const QString& text) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    int deliveredKey = 0; // the Qt key of the press being handled
};

// The rows as screen readers see them: every shown row in display order,
// by 0-based row; an invalid index (or -1) outside.
int DataBrowserRowCount(DataBrowserRecord* record);
QModelIndex DataBrowserIndexAtRow(DataBrowserRecord* record, int row, int column);
int DataBrowserRowOfIndex(DataBrowserRecord* record, const QModelIndex& index);
bool DataBrowserRowSelected(DataBrowserRecord* record, int row);
// Selects the row (alone, or beside the others with `add`) or deselects it.
void DataBrowserSelectRow(DataBrowserRecord* record, int row, bool select, bool add);
// The column that shows the disclosure triangles (and names each row).
int DataBrowserNameColumn(DataBrowserRecord* record);
// Installs the screen readers' view of the browsers: a table whose column
// headers are the columns' titles and whose rows are headed by their names.
void InstallDataBrowserAccessibility();

// Called by AttachControlWidget once the browser's widget is made.
void ConnectDataBrowserWidget(ControlRef control, DataBrowserTreeView* tree);
// Called as the control ends.
void DisposeDataBrowserRecord(ControlRef control);
