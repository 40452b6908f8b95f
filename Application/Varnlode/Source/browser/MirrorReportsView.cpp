#include "browser/MirrorReportsView.h"

#include "core/MyCFUtilities.h"
#include "core/MyStrings.h"
#include "model/URLStrings.h"
#include "toolkit/ChasingArrowsViews.h"
#include "transfers/ActionQueue.h"
#include "transfers/ActionRequests.h"
#include "transfers/MirrorReports.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>
#include <memory>

namespace {

enum { kChangeColumn, kReasonColumn, kPathColumn, kColumnCount };

constexpr UInt32 kColumnProperties[kColumnCount] = {
    kMirrorReportIconAndTextProperty,
    kMirrorReportReasonProperty,
    kMirrorReportPathProperty,
};

QString Localized(const char* text) {
    return QString::fromStdString(MirrorReportLocalizedText(text));
}

// A list item owning its line; the list sorts by the lines' own order,
// whatever the column.
class LineItem : public QTreeWidgetItem {
public:
    explicit LineItem(MirrorReportItem* line) : line_(line) {
        if (line_->IsContainer())
            setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    bool operator<(const QTreeWidgetItem& other) const override {
        const auto* that = dynamic_cast<const LineItem*>(&other);
        return that != nullptr && line_->Compare(*that->line_, 0);
    }
    MirrorReportItem* Line() const { return line_.get(); }

private:
    std::unique_ptr<MirrorReportItem> line_;
};

// Listener ids to their panes: the store calls plain procedures.
std::map<UInt32, MirrorReportsView*>& Panes() {
    static std::map<UInt32, MirrorReportsView*> panes;
    return panes;
}
UInt32 gNextListener = 1;

MirrorReportsView* PaneOf(UInt32 listener) {
    auto found = Panes().find(listener);
    return found == Panes().end() ? nullptr : found->second;
}

void ReportBegun(UInt32 listener, CFDictionaryRef report) {
    if (MirrorReportsView* pane = PaneOf(listener))
        pane->AddReport(report);
}
void ActionAdded(UInt32 listener, CFDictionaryRef report, CFDictionaryRef action) {
    if (MirrorReportsView* pane = PaneOf(listener))
        pane->AddAction(report, action);
}
void ResultSet(UInt32 listener, CFDictionaryRef report) {
    if (MirrorReportsView* pane = PaneOf(listener))
        pane->ReportChanged(report);
}

SInt32 ResultOf(CFDictionaryRef report) {
    SInt32 result = 0;
    return MyCFDictionaryGetSInt32(report, String255("result"), result) == noErr ? result : 0;
}

} // namespace

MirrorReportsView::MirrorReportsView(const SafeString& url, const FileSpec& local, const QString& title,
                                     QWidget* parent)
    : QWidget(parent), title_(title) {
    setAccessibleName(GetTitle());
    list_ = new QTreeWidget(this);
    list_->setColumnCount(kColumnCount);
    list_->setHeaderLabels({Localized("Change"), Localized("Reason"), Localized("Path")});
    list_->setAccessibleName(Localized("Mirror reports"));
    list_->setRootIsDecorated(true);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(kChangeColumn, 300);
    list_->setColumnWidth(kReasonColumn, 260);
    list_->setSortingEnabled(true);
    list_->sortByColumn(kChangeColumn, Qt::AscendingOrder);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    connect(list_, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { ContainerOpened(item); });
    connect(list_, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { ContainerClosed(item); });

    setAccessibleName(GetTitle());
    SetPairing(url, local);
}

void MirrorReportsView::SetPairing(const SafeString& url, const FileSpec& local) {
    list_->clear();
    hasPairing_ = IsValidURL(url);
    url_.length = 0;
    if (hasPairing_)
        url_.Assign(url);
    local_ = hasPairing_ ? local : FileSpec{};
    StartListening();
    Fill();
}

CFDictionaryRef MirrorReportsView::CopyUserState() const {
    CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    if (hasPairing_) {
        MyCFDictionarySetPascalString(state, String255("URL"), url_);
        MyCFDictionarySetAlias(state, CFSTR("local"), local_);
    }
    return state;
}

void MirrorReportsView::RestoreUserState(CFDictionaryRef state) {
    String2502 url;
    FileSpec local{};
    CFTypeRef value = nullptr;
    if (state == nullptr || MyCFDictionaryGetValue(state, String255("URL"), value) != noErr ||
        value == nullptr || CFGetTypeID(value) != CFStringGetTypeID() ||
        MyCFDictionaryGetPascalString(state, String255("URL"), url) != noErr ||
        MyCFDictionaryGetAlias(state, CFSTR("local"), local) != noErr)
        url.length = 0;
    SetPairing(url, local);
    UpdateActivity();
}

MirrorReportsView::~MirrorReportsView() {
    if (arrowsClient_ != -1)
        RemoveChasingArrowsClient(arrowsClient_);
    if (listenerID_ != 0) {
        RemoveMirrorReportListener(listenerID_);
        Panes().erase(listenerID_);
    }
}

QString MirrorReportsView::GetTitle() const {
    if (title_.isEmpty())
        return Localized("Mirror Report");
    return Localized("%@ Mirror Report").replace("%@", title_);
}

MirrorReportItem* MirrorReportsView::LineOf(QTreeWidgetItem* item) {
    auto* line = dynamic_cast<LineItem*>(item);
    return line == nullptr ? nullptr : line->Line();
}

void MirrorReportsView::StartListening() {
    if (listenerID_ != 0) {
        RemoveMirrorReportListener(listenerID_);
        Panes().erase(listenerID_);
        listenerID_ = 0;
    }
    if (!hasPairing_)
        return;
    listenerID_ = gNextListener++;
    Panes()[listenerID_] = this;
    AddMirrorReportListener(listenerID_, url_, local_, {ReportBegun, ActionAdded, ResultSet});
}

void MirrorReportsView::Fill() {
    if (!hasPairing_)
        return;
    CFArrayRef reports = GetMirrorReports(url_, local_);
    for (CFIndex i = 0; reports != nullptr && i < CFArrayGetCount(reports); ++i) {
        CFTypeRef report = CFArrayGetValueAtIndex(reports, i);
        if (report == nullptr || CFGetTypeID(report) != CFDictionaryGetTypeID())
            break;
        AddLine(nullptr, new MirrorReportContainer(static_cast<CFDictionaryRef>(report)));
    }
    UpdateActivity();
}

QTreeWidgetItem* MirrorReportsView::AddLine(QTreeWidgetItem* parent, MirrorReportItem* line) {
    auto* item = new LineItem(line);
    Refresh(item);
    if (parent != nullptr)
        parent->addChild(item);
    else
        list_->addTopLevelItem(item);
    return item;
}

void MirrorReportsView::Refresh(QTreeWidgetItem* item) const {
    MirrorReportItem* line = LineOf(item);
    if (line == nullptr)
        return;
    for (int column = 0; column < kColumnCount; ++column) {
        MirrorReportItemData data;
        line->GetItemData(kColumnProperties[column], url_, data);
        item->setText(column, QString::fromStdString(data.text));
        if (column == kChangeColumn) {
            item->setIcon(column, data.icon != nullptr ? IconRefQIcon(data.icon) : QIcon());
            if (data.icon != nullptr)
                ReleaseIconRef(data.icon);
        }
    }
}

void MirrorReportsView::ContainerOpened(QTreeWidgetItem* reportItem) {
    MirrorReportItem* report = LineOf(reportItem);
    if (report == nullptr || !report->IsContainer() || reportItem->childCount() > 0)
        return;
    // A run's actions wait on disk: each opening reads them back.
    SInt32 index = 0;
    ReadMirrorReportActions(report->GetDictionary(), 0, 1 << 30,
                            [&](SInt32 action, const std::string& reason, const std::string& partial) {
                                CFDictionaryRef entry =
                                    CreateMirrorReportAction(action, String2502(reason), String2502(partial));
                                AddLine(reportItem, new MirrorReportItem(report, entry, index++));
                                CFRelease(entry);
                            });
    AddLine(reportItem, new MirrorReportSummary(report, report->GetDictionary()));
    reportItem->sortChildren(kChangeColumn, Qt::AscendingOrder);
}

void MirrorReportsView::ContainerClosed(QTreeWidgetItem* reportItem) {
    // Closing lets the children go; the next opening builds them again.
    for (QTreeWidgetItem* child : reportItem->takeChildren())
        delete child;
}

QTreeWidgetItem* MirrorReportsView::FindContainer(CFDictionaryRef report) const {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (MirrorReportItem* line = LineOf(item); line != nullptr && line->GetDictionary() == report)
            return item;
    }
    return nullptr;
}

QTreeWidgetItem* MirrorReportsView::FindSummary(QTreeWidgetItem* reportItem) const {
    for (int i = 0; reportItem != nullptr && i < reportItem->childCount(); ++i)
        if (MirrorReportItem* line = LineOf(reportItem->child(i));
            line != nullptr && line->Index() == kMirrorReportSummaryIndex)
            return reportItem->child(i);
    return nullptr;
}

void MirrorReportsView::AddReport(CFDictionaryRef report) {
    QTreeWidgetItem* item = FindContainer(report);
    if (item == nullptr)
        item = AddLine(nullptr, new MirrorReportContainer(report));
    item->setExpanded(true);
    ContainerOpened(item);
    list_->scrollToItem(item);
    UpdateActivity();
}

void MirrorReportsView::AddAction(CFDictionaryRef report, CFDictionaryRef action) {
    QTreeWidgetItem* reportItem = FindContainer(report);
    // A closed line shows the action when it is next opened.
    if (reportItem == nullptr || !reportItem->isExpanded())
        return;
    MirrorReportItem* parent = LineOf(reportItem);
    // Its index is the count of lines so far, before the summary's.
    AddLine(reportItem, new MirrorReportItem(parent, action, reportItem->childCount()));
    reportItem->sortChildren(kChangeColumn, Qt::AscendingOrder);
}

void MirrorReportsView::ReportChanged(CFDictionaryRef report) {
    QTreeWidgetItem* reportItem = FindContainer(report);
    if (reportItem == nullptr)
        return;
    Refresh(reportItem);
    if (QTreeWidgetItem* summary = FindSummary(reportItem))
        Refresh(summary);
    UpdateActivity();
}

SInt32 MirrorReportsView::CountTransfers() const {
    SInt32 running = 0;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (MirrorReportItem* line = LineOf(list_->topLevelItem(i)))
            running += ResultOf(line->GetDictionary()) == 1;
    return running;
}

SInt16 MirrorReportsView::GetRunningReturnID() const {
    SInt16 id = -1;
    const MirrorReportItem* newest = nullptr;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        MirrorReportItem* line = LineOf(list_->topLevelItem(i));
        if (line == nullptr || ResultOf(line->GetDictionary()) != 1)
            continue;
        SInt32 returnID = -1;
        if (MyCFDictionaryGetSInt32(line->GetDictionary(), String255("returnID"), returnID) != noErr)
            continue;
        if (newest == nullptr || newest->Compare(*line, 0)) {
            newest = line;
            id = SInt16(returnID);
        }
    }
    return id;
}

Boolean MirrorReportsView::CanReload() const {
    return hasPairing_ && !IsRunning();
}

SInt16 MirrorReportsView::DoReload() {
    if (!CanReload())
        return -1;
    return SendMirrorURLRequest(url_, local_, false);
}

void MirrorReportsView::DoStop() {
    const SInt16 id = GetRunningReturnID();
    if (id != -1)
        CancelActionItem(id);
}

void MirrorReportsView::RefreshStatusColumn() {
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        Refresh(list_->topLevelItem(i));
}

void MirrorReportsView::UpdateActivity() {
    const Boolean running = IsRunning();
    if (running && arrowsClient_ == -1) {
        arrowsClient_ = AddChasingArrowsClient(
            this, [](void* pane) { static_cast<MirrorReportsView*>(pane)->RefreshStatusColumn(); });
    } else if (!running && arrowsClient_ != -1) {
        RemoveChasingArrowsClient(arrowsClient_);
        arrowsClient_ = -1;
    }
    RefreshStatusColumn();
}
