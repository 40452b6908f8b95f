// The toolbar customisation sheet: a small dialog over the toolbar's window
// listing the allowed items (checked: shown), in the order they will stand,
// with the display mode, the default set, and files the user adds as items
// made from a drag (scripts). Nothing changes until Done.
#include "HIToolbox/Drag.h"
#include "HIToolbox/HIToolbar.h"
#include "HIToolbox/HIToolboxInternal.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <vector>

namespace {

constexpr int kIdentifierRole = Qt::UserRole;
constexpr int kItemRole = Qt::UserRole + 1; // an HIToolbarItemRef the entry holds (retained)

// The tests run left to right, so the fields are read only after LiveObject has accepted the
// pointer. An object of another type, or a toolbar already destructed, is refused as well.
bool LiveToolbarRef(HIToolbarRef t) {
    return t != nullptr && LiveObject(t) && t->typeID == kCFTypeIDToolbar && !t->destructed;
}

// The list of items; files dropped on it from other programs become items.
class ItemList : public QListWidget {
public:
    // Receives the data of a foreign drop; the pointer belongs to the event, so it must be used
    // before the call returns. It may be left empty.
    std::function<void(const QMimeData*)> dropped;

    ItemList() {
        // DragDrop rather than InternalMove, because files from outside must be accepted too; the
        // move action makes a drag within the list reorder an entry instead of copying it.
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::MoveAction);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setAccessibleName(tr("Toolbar items"));
        setIconSize(QSize(24, 24));
    }

protected:
    // A drag of the list's own entries has this list as its source and stays with QListWidget; a
    // drag from another program has no source here and counts once it carries URLs.
    bool Foreign(QDropEvent* e) const { return e->source() != this && e->mimeData()->hasUrls(); }
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (Foreign(e))
            e->acceptProposedAction();
        else
            QListWidget::dragEnterEvent(e);
    }
    // Qt asks again as the drag moves, and QListWidget would judge the data by its model's own
    // formats, so accepting on entry alone is not enough for files.
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (Foreign(e))
            e->acceptProposedAction();
        else
            QListWidget::dragMoveEvent(e);
    }
    // A foreign drop never reaches QListWidget; the entries it leads to are added by the callback.
    void dropEvent(QDropEvent* e) override {
        if (!Foreign(e))
            return QListWidget::dropEvent(e);
        e->acceptProposedAction();
        if (dropped)
            dropped(e->mimeData());
    }
};

// The dialog inside the sheet. It holds one reference to the toolbar and one to the item of each
// list entry, works on the list alone while it is open, and writes to the toolbar only in End.
class CustomizePanel : public QDialog {
public:
    // The serial is stored beside the pointer so that Alive can later tell this toolbar from
    // another object.
    CustomizePanel(HIToolbarRef toolbar, WindowRef sheet)
        : toolbar(toolbar), serial(toolbar->serial), sheet(sheet) {
        CFRetain(toolbar);
        setObjectName("CustomizeToolbar");
        setAccessibleName(tr("Customize Toolbar"));
        auto* layout = new QVBoxLayout(this);
        auto* title = new QLabel(tr("Customize Toolbar"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title);
        layout->addWidget(
            new QLabel(tr("Check the items the toolbar shows; drag them into the order they stand in.")));
        auto* middle = new QHBoxLayout;
        list = new ItemList;
        list->dropped = [this](const QMimeData* data) { AddFromMimeData(data); };
        middle->addWidget(list, 1);
        auto* side = new QVBoxLayout;
        auto* up = new QPushButton(tr("Move &Up"));
        auto* down = new QPushButton(tr("Move &Down"));
        auto* script = new QPushButton(tr("Add &Script…"));
        script->setToolTip(tr("Adds a script or another file as an item that opens it"));
        // Return is Done's alone, whichever of these was used last.
        for (QPushButton* b : {up, down, script})
            b->setAutoDefault(false);
        side->addWidget(up);
        side->addWidget(down);
        side->addSpacing(12);
        side->addWidget(script);
        side->addStretch(1);
        middle->addLayout(side);
        layout->addLayout(middle, 1);
        auto* form = new QFormLayout;
        mode = new QComboBox;
        mode->addItem(tr("Icon and Text"), int(kHIToolbarDisplayModeIconAndLabel));
        mode->addItem(tr("Icon Only"), int(kHIToolbarDisplayModeIconOnly));
        mode->addItem(tr("Text Only"), int(kHIToolbarDisplayModeLabelOnly));
        // The box has no entry for the default mode, and findData would answer -1 for it, so it is
        // shown as icon and text. Done then sets mode 1 even when the toolbar stood at 0.
        HIToolbarDisplayMode current =
            toolbar->mode == kHIToolbarDisplayModeDefault ? kHIToolbarDisplayModeIconAndLabel : toolbar->mode;
        mode->setCurrentIndex(mode->findData(int(current)));
        form->addRow(tr("S&how:"), mode);
        layout->addLayout(form);
        buttons = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
        buttons->button(QDialogButtonBox::Ok)->setText(tr("&Done"));
        auto* defaults = buttons->addButton(tr("Use &Default Set"), QDialogButtonBox::ResetRole);
        defaults->setAutoDefault(false);
        buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
        layout->addWidget(buttons);
        buttons->button(QDialogButtonBox::Ok)->setDefault(true);
        connect(up, &QPushButton::clicked, [this] { Move(-1); });
        connect(down, &QPushButton::clicked, [this] { Move(1); });
        connect(script, &QPushButton::clicked, [this] { ChooseFile(); });
        connect(defaults, &QPushButton::clicked, [this] { Fill(true); });
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // Both accept and reject lead to finished, so Done, Cancel and Escape all pass through
        // End, which also closes the sheet.
        connect(this, &QDialog::finished, [this](int result) { End(result == QDialog::Accepted); });
        Fill(false);
        resize(420, 380);
    }

    // The list is a child widget and is deleted only after this body, so its entries can still be
    // read here to release their items.
    ~CustomizePanel() override {
        ClearEntries();
        CFRelease(toolbar);
    }

private:
    bool Alive() const { return LiveObjectSerial(toolbar, serial) && !toolbar->destructed; }

    // An entry stores its item as a bare pointer in a QVariant, which releases nothing. The
    // references must be dropped before clear deletes the entries, or the items would leak.
    void ClearEntries() {
        for (int i = 0; i < list->count(); ++i)
            if (auto item = static_cast<HIToolbarItemRef>(list->item(i)->data(kItemRole).value<void*>()))
                CFRelease(item);
        list->clear();
    }

    // Adds a reference of its own for the entry, so a caller that made the item still releases its
    // own. An item without a label is listed by its identifier.
    void AddEntry(const QString& identifier, HIToolbarItemRef item, bool checked) {
        CFStringRef label = nullptr;
        HIToolbarItemCopyLabel(item, &label);
        auto* entry = new QListWidgetItem(QStr(label).isEmpty() ? identifier : QStr(label));
        if (label != nullptr)
            CFRelease(label);
        // A live icon wins over an image; with neither, the entry has text only.
        if (item->icon != nullptr && LiveIcon(item->icon) != nullptr)
            entry->setIcon(item->icon->icon);
        else if (!item->image.isNull())
            entry->setIcon(item->image);
        entry->setData(kIdentifierRole, identifier);
        CFRetain(item);
        entry->setData(kItemRole, QVariant::fromValue<void*>(item));
        // Without ItemIsDropEnabled a dragged entry lands between two others; with it, a drop on
        // an entry could overwrite that entry.
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
        // An item that can't be removed gets no check box the user can change, and is checked even
        // when it comes from the allowed list, so End picks it.
        if (!(item->attributes & kHIToolbarItemCantBeRemoved))
            flags |= Qt::ItemIsUserCheckable;
        else
            checked = true;
        entry->setFlags(flags);
        entry->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        list->addItem(entry);
    }

    // The entries: the toolbar's items as they stand (or the default set),
    // then every other allowed item, unchecked.
    void Fill(bool defaults) {
        // A dead toolbar leaves the list as it is. Otherwise it is rebuilt from nothing, so the
        // default set also discards the user's order and any files added, but not the chosen
        // display mode.
        if (!Alive())
            return;
        ClearEntries();
        std::vector<QString> shown;
        if (defaults) {
            CFMutableArrayRef ids = ToolbarIdentifiers(toolbar, kEventToolbarGetDefaultIdentifiers);
            for (CFIndex i = 0; i < CFArrayGetCount(ids); ++i)
                AddAllowed(static_cast<CFStringRef>(CFArrayGetValueAtIndex(ids, i)), true, shown);
            CFRelease(ids);
        } else {
            // The toolbar's own items go into the list, not new ones, so an item that stays
            // checked is handed back as the same object together with its custom view.
            for (HIToolbarItemRef item : toolbar->items) {
                AddEntry(QStr(item->identifier), item, true);
                shown.push_back(QStr(item->identifier));
            }
        }
        // With a, separator, b shown and a, separator, b, c allowed, only c is added here.
        CFMutableArrayRef allowed = ToolbarIdentifiers(toolbar, kEventToolbarGetAllowedIdentifiers);
        for (CFIndex i = 0; i < CFArrayGetCount(allowed); ++i)
            AddAllowed(static_cast<CFStringRef>(CFArrayGetValueAtIndex(allowed, i)), false, shown);
        CFRelease(allowed);
    }

    void AddAllowed(CFStringRef id, bool checked, std::vector<QString>& shown) {
        // The array is filled by the delegate, so an element may be something other than a string.
        if (id == nullptr || CFGetTypeID(id) != CFStringGetTypeID())
            return;
        QString name = QStr(id);
        // Only unchecked entries are tested for repeats: a default set naming two separators gets
        // both, while an allowed identifier already listed is not offered again.
        if (!checked && std::find(shown.begin(), shown.end(), name) != shown.end())
            return;
        // An identifier nobody makes an item for is left out.
        HIToolbarItemRef item = nullptr;
        if (HIToolbarCreateItemWithIdentifier(toolbar, id, nullptr, &item) != noErr || item == nullptr)
            return;
        AddEntry(name, item, checked);
        CFRelease(item);
        shown.push_back(name);
    }

    // With no current entry the row is -1 and nothing happens; at either end the entry stays put.
    // takeItem hands the entry over undeleted, so its item reference moves with it, and selecting
    // the new row lets repeated clicks carry the same entry on.
    void Move(int by) {
        int row = list->currentRow(), to = row + by;
        if (row < 0 || to < 0 || to >= list->count())
            return;
        QListWidgetItem* entry = list->takeItem(row);
        list->insertItem(to, entry);
        list->setCurrentRow(to);
    }

    void ChooseFile() {
        QFileDialog dialog(this, tr("Add Script"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        // The timer fires inside the event loop of exec, once the dialog is waiting; with the
        // dialog as context it can't run after the dialog is gone.
        QTimer::singleShot(0, &dialog, [&dialog] { NoteWaitingForUser(&dialog, nullptr); });
        if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
            return;
        // The chosen file is wrapped as drop data, so the button and a drop share one path.
        QMimeData data;
        data.setUrls({dialog.selectedUrls().first()});
        AddFromMimeData(&data);
    }

    // Each file becomes the item its delegate makes from a drag of it.
    void AddFromMimeData(const QMimeData* data) {
        if (!Alive() || data == nullptr)
            return;
        for (const QUrl& url : data->urls()) {
            if (!url.isLocalFile())
                continue;
            // One drag for each file, so three files dropped together give up to three items. A
            // file that yields no drag or no item is passed over.
            QMimeData one;
            one.setUrls({url});
            DragRef drag = DragFromMimeData(&one);
            if (drag == nullptr)
                continue;
            HIToolbarItemRef item = nullptr;
            if (ToolbarCreateItemFromDrag(toolbar, drag, &item) == noErr && item != nullptr) {
                AddEntry(QStr(item->identifier), item, true);
                CFRelease(item);
                // The new entry becomes the current one, ready for Move Up.
                list->setCurrentRow(list->count() - 1);
            }
            DisposeDrag(drag);
        }
    }

    // List order becomes toolbar order. The chosen pointers are borrowed from the entries, whose
    // references last until the panel is destroyed, so they hold throughout ToolbarSetItems.
    void End(bool apply) {
        if (apply && Alive()) {
            std::vector<HIToolbarItemRef> chosen;
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* entry = list->item(i);
                auto item = static_cast<HIToolbarItemRef>(entry->data(kItemRole).value<void*>());
                if (entry->checkState() == Qt::Checked && item != nullptr)
                    chosen.push_back(item);
            }
            ToolbarSetItems(toolbar, chosen);
            HIToolbarSetDisplayMode(toolbar, HIToolbarDisplayMode(mode->currentData().toInt()));
        }
        // The sheet ends after this signal has been handled.
        WindowRef s = sheet;
        // Only the window reference is captured, not the panel, which may be gone by the time this
        // runs; the window is checked again for the same reason.
        QTimer::singleShot(0, [s] {
            if (LiveWindow(s) != nullptr) {
                HideSheetWindow(s);
                DisposeWindow(s);
            }
        });
    }

    HIToolbarRef toolbar;
    UInt64 serial;
    // Not retained, hence the LiveWindow check before it is used in End.
    WindowRef sheet;
    ItemList* list = nullptr;
    QComboBox* mode = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

} // namespace

OSStatus HIToolbarShowCustomizationSheet(HIToolbarRef toolbar) {
    if (!LiveToolbarRef(toolbar))
        return paramErr;
    WindowRef parent = LiveWindow(toolbar->window);
    // A hidden window is refused too, since the sheet needs a visible parent.
    if (!(toolbar->attributes & kHIToolbarIsConfigurable) || parent == nullptr || !IsWindowVisible(parent))
        return paramErr;
    // One sheet a window: one already open comes to the front.
    for (WindowRef w : AllWindows())
        if (w->sheetParent == parent && w->widget != nullptr && w->widget->isVisible()) {
            // The panel is looked for among the sheet's child widgets, which tells this dialog
            // from any other sheet on the same window.
            if (w->widget->findChild<CustomizePanel*>() != nullptr) {
                SelectWindow(w);
                return noErr;
            }
            return paramErr; // another sheet is in the way
        }
    // Rect runs top, left, bottom, right: 380 high and 420 wide, the size the panel gives itself
    // with the width first.
    Rect bounds{0, 0, 380, 420};
    WindowRef sheet = nullptr;
    OSStatus err = CreateNewWindow(kSheetWindowClass, 0, &bounds, &sheet);
    if (err != noErr)
        return err;
    auto* panel = new CustomizePanel(toolbar, sheet);
    // The panel must be in the sheet before the sheet is shown; a failure in either step disposes
    // of the sheet and returns that step's error.
    err = EmbedWidgetInWindow(sheet, panel);
    if (err == noErr)
        err = ShowSheetWindow(sheet, parent);
    if (err != noErr) {
        DisposeWindow(sheet);
        return err;
    }
    panel->setFocus();
    return noErr;
}
