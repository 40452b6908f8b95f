/*
 * Shows the mirror runs of one pairing, a URL and a local folder, as a list with a line for each
 * run and, under an opened one, its changes and its summary. The report store calls the pane back
 * through a listener number, and the pane turns each call into added, updated or revealed items.
 * The delegate owns the lines: reports and summaries are kept as objects, while changes are only
 * ranges of ids, read back from the store when asked for. A line must be adopted before its id
 * goes to the browser. While a run goes on, the pane is also a client of the busy animation.
 */
#include "browser/MirrorReportsView.h"

#include "HIToolbox/HIObject.h"
#include "app/FileManagers.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MySegmentedView.h"
#include "transfers/ActionQueue.h"
#include "transfers/ActionRequests.h"
#include "transfers/MirrorReports.h"
#include "windows/TransfersWindow.h"

#include <cfloat>
#include <cstdint>
#include <map>
#include <vector>

namespace {

constexpr SInt32 kMirrorReportsViewStep = -98;

HIObjectClassRef gMirrorReportsClass = nullptr;

// Listener ids to their panes: the store calls plain procedures.
std::map<UInt32, MirrorReportsView*>& Listeners() {
    // Built at the first use, so the map does not depend on the order in which static objects are
    // set up.
    static std::map<UInt32, MirrorReportsView*> panes;
    return panes;
}
// Numbers start at 1 because a listenerID_ of 0 means that the pane is not listening.
UInt32 gNextListener = 1;

// The store holds a number and not a pointer. Once a pane has stopped listening its number finds
// nothing, and a call that still carries it has no effect.
MirrorReportsView* PaneOf(UInt32 listener) {
    auto found = Listeners().find(listener);
    return found == Listeners().end() ? nullptr : found->second;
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

// Only a CFNumber counts. A nil dictionary, a missing key or a value of another type gives false
// before anything is written, so `value` keeps the default its caller set.
Boolean GetReportNumber(CFDictionaryRef dictionary, const char* key, SInt32& value) {
    CFTypeRef object = nullptr;
    return dictionary != nullptr && MyCFDictionaryGetValue(dictionary, String255(key), object) == noErr &&
           object != nullptr && CFGetTypeID(object) == CFNumberGetTypeID() &&
           MyCFDictionaryGetSInt32(dictionary, String255(key), value) == noErr;
}

// Result 1 marks a run still going on. A report without a readable result does not count as
// running.
Boolean IsRunningReport(CFDictionaryRef report) {
    SInt32 result = 0;
    return GetReportNumber(report, "result", result) && result == 1;
}

// Calls `each` with every child of the container, in the browser's order.
template <class F> void EachChild(MyDataBrowser* browser, DataBrowserItemID container, F each) {
    if (browser == nullptr)
        return;
    // The browser takes a plain procedure and one context pointer, so the address of `each`
    // travels as the context. There is no way to stop early: a caller that wants the first match
    // must ignore the later ones itself.
    browser->ForEachChild(
        container,
        [](MyDataBrowser*, DataBrowserItemID item, void* context) { (*static_cast<F*>(context))(item); },
        &each);
}

// The caller releases the string.
CFStringRef CopyLocalized(const char* text) {
    const std::string localized = MirrorReportLocalizedText(text);
    return CFStringCreateWithCString(nullptr, localized.c_str(), kCFStringEncodingUTF8);
}

} // namespace

// ---- The browser's delegate

namespace {
// Change lines kept made at once: more than a window shows.
constexpr size_t kMadeLines = 512;
} // namespace

// Change lines hold plain pointers to their report lines as parents, so they go before the held
// lines do. The base's part comes last, when none of this state is left.
void MirrorReportsDataBrowserDelegate::Destroy() {
    made_.clear();
    madeOrder_.clear();
    blocks_.clear();
    opened_.clear();
    heldIDs_.clear();
    held_.clear();
    VarnlodeViewDelegate::Destroy();
}

// The cast relies on SetView, which the pane calls with itself while it is being initialized.
MirrorReportsView* MirrorReportsDataBrowserDelegate::Pane() const {
    return static_cast<MirrorReportsView*>(pane);
}

// Takes ownership of the line at once, even when it fails: with no id left the line is deleted and
// 0 comes back. The caller must not use its pointer after a 0.
DataBrowserItemID MirrorReportsDataBrowserDelegate::Adopt(MirrorReportItem* line) {
    std::unique_ptr<MirrorReportItem> owned(line);
    // Ids are never used twice while the pane lives; 0 is no item.
    if (nextID_ == 0)
        return 0;
    // After the highest id the counter wraps to 0, and from then on the check above refuses every
    // further line.
    const DataBrowserItemID id = nextID_++;
    heldIDs_.emplace(line, id);
    held_.emplace(id, std::move(owned));
    return id;
}

// Turns an id into its report and its index there, without making a line. In a block that starts
// at id 10 with 5 changes from index 0, item 12 is index 2, and item 15 lies outside because 15 -
// 10 is not below 5. When it returns false, `report` and `index` are left as they were.
Boolean MirrorReportsDataBrowserDelegate::FindChange(DataBrowserItemID item, DataBrowserItemID& report,
                                                     SInt32& index) const {
    // The first block that starts after the item is found, so the one before it is the only block
    // that can hold the item. None before it means that the id is lower than every change's.
    auto after = blocks_.upper_bound(item);
    if (after == blocks_.begin())
        return false;
    const auto& [first, block] = *std::prev(after);
    if (item - first >= block.count)
        return false;
    report = block.report;
    index = block.firstIndex + SInt32(item - first);
    return true;
}

// Looks among the held lines, then among the change lines already made, and at last reads the
// change from the store. The pointer stays the delegate's: a change line can be dropped when later
// ones are made or when its item is removed, so callers use it at once and don't keep it. Nil
// means an unknown id or a change that could not be read.
MirrorReportItem* MirrorReportsDataBrowserDelegate::LineOf(DataBrowserItemID item) {
    if (auto found = held_.find(item); found != held_.end())
        return found->second.get();
    if (auto found = made_.find(item); found != made_.end())
        return found->second.get();
    DataBrowserItemID report = 0;
    SInt32 index = 0;
    auto opened = opened_.end();
    // A change can be read only while its report is open, since the reader is kept in the opened
    // entry and goes with it.
    if (!FindChange(item, report, index) || (opened = opened_.find(report)) == opened_.end())
        return nullptr;
    SInt32 action = 0;
    std::string reason, partial;
    if (!opened->second.reader->Read(index, action, reason, partial))
        return nullptr;
    CFDictionaryRef entry = CreateMirrorReportAction(action, String2502(reason), String2502(partial));
    // The parent is a plain pointer to the held report line, which therefore has to outlive the
    // change lines made under it.
    auto* line = new MirrorReportItem(held_[report].get(), entry, index);
    CFRelease(entry);
    // The oldest made lines go; the one made now stays for its caller.
    while (made_.size() >= kMadeLines && !madeOrder_.empty()) {
        // Lines go in the order they were made, not by their last use. The front id may belong to
        // a line that ItemRemoved has already dropped; erasing it then does nothing and the loop
        // moves on to the next.
        made_.erase(madeOrder_.front());
        madeOrder_.pop_front();
    }
    made_.emplace(item, line);
    madeOrder_.push_back(item);
    return line;
}

// Only held lines have an entry. For a change line the answer is 0, as its id comes from a block
// instead.
DataBrowserItemID MirrorReportsDataBrowserDelegate::IdOf(const MirrorReportItem* line) const {
    auto found = heldIDs_.find(line);
    return found == heldIDs_.end() ? 0 : found->second;
}

// Gives 0 for a closed report, and also for an open one whose summary got no id.
DataBrowserItemID MirrorReportsDataBrowserDelegate::SummaryOf(DataBrowserItemID report) const {
    auto found = opened_.find(report);
    return found == opened_.end() ? 0 : found->second.summary;
}

// Compares how many changes the store has with how many are listed, and adds the difference as
// items. With 3 listed and 5 in the store, 2 ids are taken and the first stands for index 3. It
// does nothing for a closed report, so it may be called at any time.
void MirrorReportsDataBrowserDelegate::ListNewChanges(DataBrowserItemID report) {
    auto found = opened_.find(report);
    MyDataBrowser* list = GetBrowser();
    if (found == opened_.end() || list == nullptr)
        return;
    Opened& opened = found->second;
    const SInt32 count = opened.reader->Count();
    if (count <= opened.listed)
        return;
    const UInt32 more = UInt32(count - opened.listed);
    // All new ids must fit below the end of the range, or none is taken. Tested by subtraction,
    // since adding `more` first could itself overflow.
    if (nextID_ == 0 || nextID_ > UINT32_MAX - more)
        return;
    const DataBrowserItemID first = nextID_;
    nextID_ += more;
    // A block that ends where this one begins grows instead.
    auto last = blocks_.empty() ? blocks_.end() : std::prev(blocks_.end());
    // With 3 changes from index 0 at ids 10 to 12 and 13 as the next id, both 10 + 3 = 13 and 0 +
    // 3 = 3 fit, so the block just grows. If another line has taken id 13 in between, the ids no
    // longer join and a new block begins. Only the last block can fit, because new ids are always
    // the highest.
    if (last != blocks_.end() && last->second.report == report && last->first + last->second.count == first &&
        last->second.firstIndex + SInt32(last->second.count) == opened.listed)
        last->second.count += more;
    else
        blocks_.emplace(first, Block{more, opened.listed, report});
    // The block and the count are settled before the browser gets the ids. If it asks about the
    // new items during AddItems, they can already be resolved.
    opened.listed = count;
    std::vector<DataBrowserItemID> ids(more);
    for (UInt32 i = 0; i < more; ++i)
        ids[i] = first + i;
    list->AddItems(report, more, ids.data());
}

void MirrorReportsDataBrowserDelegate::GetItemData(DataBrowserItemID item, DataBrowserPropertyID property,
                                                   DataBrowserItemDataRef data) {
    MirrorReportItem* line = LineOf(item);
    // The pane's own columns run from 1024 to 1026. Other properties, and items without a line,
    // are left to the base.
    if (line == nullptr || property < kMirrorReportIconAndTextProperty ||
        property > kMirrorReportPathProperty) {
        VarnlodeViewDelegate::GetItemData(item, property, data);
        return;
    }
    MirrorReportItemData cell;
    line->GetItemData(property, Pane()->url_, cell);
    if (property == kMirrorReportIconAndTextProperty) {
        SetDataBrowserItemIconAndText(data, cell.icon, String2502(cell.text));
        // The line acquired this icon for its caller, so the reference ends here once the cell has
        // been set.
        if (cell.icon != nullptr)
            ReleaseIconRef(cell.icon);
    } else {
        MySetDataBrowserItemDataText(data, String2502(cell.text));
    }
}

Boolean MirrorReportsDataBrowserDelegate::CompareItems(DataBrowserItemID a, DataBrowserItemID b,
                                                       DataBrowserPropertyID property) {
    // Lines under a report sort by their index, the summary's last,
    // without reading the changes back.
    DataBrowserItemID report = 0;
    SInt32 first = 0, second = 0;
    const Boolean aChange = FindChange(a, report, first), bChange = FindChange(b, report, second);
    if (aChange || bChange) {
        // Beside a change the other line is normally the summary, which is held and has the index
        // 2147483647: change 4 against it gives 4 < 2147483647. The indexes mean something only
        // between lines of the same report; which report each belongs to is not compared.
        if (!aChange)
            first = held_.count(a) ? held_[a]->Index() : first;
        if (!bChange)
            second = held_.count(b) ? held_[b]->Index() : second;
        return first < second;
    }
    // Neither item is a change here. Two report lines are ordered by their dates, and an item
    // without a line sorts before nothing.
    MirrorReportItem* one = LineOf(a);
    MirrorReportItem* other = LineOf(b);
    return one != nullptr && other != nullptr && one->Compare(*other, property);
}

// Asks only the held lines: a change is never a container, so none has to be read back to answer.
Boolean MirrorReportsDataBrowserDelegate::IsContainer(DataBrowserItemID item) {
    auto found = held_.find(item);
    return found != held_.end() && found->second->IsContainer();
}

// A change's parent is named by its block, so no line is made for it. A summary goes through its
// line's parent, and a report has none and gives 0, the top level.
DataBrowserItemID MirrorReportsDataBrowserDelegate::GetParent(DataBrowserItemID item) {
    DataBrowserItemID report = 0;
    SInt32 index = 0;
    if (FindChange(item, report, index))
        return report;
    auto found = held_.find(item);
    return found != held_.end() && found->second->GetParent() != nullptr ? IdOf(found->second->GetParent())
                                                                         : 0;
}

Boolean MirrorReportsDataBrowserDelegate::MakeItemAEDesc(DataBrowserItemID item, AEDesc& desc) {
    MirrorReportItem* line = LineOf(item);
    return line != nullptr && line->MakeAEDesc(Pane()->url_, Pane()->local_, desc);
}

void MirrorReportsDataBrowserDelegate::GetNavigationName(DataBrowserItemID item, SafeString& name) {
    // Emptied first, so an item without a line gives an empty name and not what the caller had
    // there before.
    name.length = 0;
    if (MirrorReportItem* line = LineOf(item))
        line->GetNameForTab(name);
}

// A change that isn't at hand is read back from the store for this, so a find through a long
// report replaces the made lines as it goes.
Boolean MirrorReportsDataBrowserDelegate::MatchesFindText(DataBrowserItemID item, const SafeString& text) {
    MirrorReportItem* line = LineOf(item);
    return line != nullptr && line->MatchesText(Pane()->url_, text);
}

Boolean MirrorReportsDataBrowserDelegate::SupportsViewStyle(OSType style) {
    return style == kListViewStyle;
}

// Drops whatever is kept for one item. A removed report also loses its opened entry, and with it
// the reader; for a summary or a change that step finds nothing.
void MirrorReportsDataBrowserDelegate::ItemRemoved(DataBrowserItemID item) {
    VarnlodeViewDelegate::ItemRemoved(item);
    made_.erase(item);
    auto found = held_.find(item);
    if (found == held_.end())
        return;
    opened_.erase(item);
    // The pointer is the key here, so this entry has to go while held_ still owns the line.
    heldIDs_.erase(found->second.get());
    held_.erase(found);
}

void MirrorReportsDataBrowserDelegate::ContainerOpened(DataBrowserItemID container) {
    auto found = held_.find(container);
    MyDataBrowser* list = GetBrowser();
    // Returning when the report has an opened entry keeps a second call from adding another
    // summary and listing the changes twice.
    if (found == held_.end() || !found->second->IsContainer() || list == nullptr || opened_.count(container))
        return;
    MirrorReportItem* report = found->second.get();
    // A run's changes wait in the store's file: the opening lists them as
    // items, and closing lets them go again.
    Opened& opened = opened_[container];
    opened.reader = std::make_unique<MirrorReportActionReader>(report->GetDictionary());
    // Each opening makes a new summary line with a new id; no id is kept from an earlier opening.
    opened.summary = Adopt(new MirrorReportSummary(report, report->GetDictionary()));
    // The summary is added ahead of the changes and still shows last, because CompareItems sets
    // the order by index.
    if (opened.summary != 0)
        list->AddItem(container, opened.summary);
    ListNewChanges(container);
}

// Forgets the reader, the count of listed changes and the id blocks of this report. The next
// opening starts from nothing listed and hands out new ids.
void MirrorReportsDataBrowserDelegate::ContainerClosed(DataBrowserItemID container) {
    VarnlodeViewDelegate::ContainerClosed(container);
    opened_.erase(container);
    for (auto at = blocks_.begin(); at != blocks_.end();)
        at = at->second.report == container ? blocks_.erase(at) : std::next(at);
}

CFStringRef MirrorReportsDataBrowserDelegate::CopyName() {
    return CFStringCreateCopy(nullptr, kMirrorReportsPaneClassID);
}

Boolean MirrorReportsDataBrowserDelegate::HasItemBookmark(DataBrowserItemID item) {
    MirrorReportItem* line = LineOf(item);
    return line != nullptr && line->HasBookmark(Pane()->url_, Pane()->local_);
}

Boolean MirrorReportsDataBrowserDelegate::CopyItemBookmark(DataBrowserItemID item, BookmarkRecord& bookmark) {
    // Cleared first, so the caller finds nil and no old record when the item has no line.
    bookmark = nullptr;
    MirrorReportItem* line = LineOf(item);
    return line != nullptr && line->CopyBookmark(Pane()->url_, Pane()->local_, bookmark);
}

Boolean MirrorReportsDataBrowserDelegate::CanRevealInFinder() {
    return Pane() != nullptr && Pane()->HasLocal();
}

void MirrorReportsDataBrowserDelegate::DoRevealInFinder() {
    if (!CanRevealInFinder())
        return;
    // The pairing's folder is the target unless the first selected line has a better one. With
    // nothing selected, the folder itself is revealed.
    FileSpec target = Pane()->local_;
    DataBrowserItemID first = 0;
    if (GetBrowser() != nullptr && GetBrowser()->GetFirstSelected(first))
        if (MirrorReportItem* line = LineOf(first))
            line->GetRevealTarget(Pane()->local_, target);
    RevealInFileManagerOrTell(target);
}

// ---- The pane

OSStatus MirrorReportsView::Construct(MyHIViewBase*& object) {
    object = new MirrorReportsView;
    return noErr;
}

OSStatus MirrorReportsView::Initialize(HIViewRef theView, EventRef event) {
    // These fields get their empty values before the base's part, which can fail. Destroy tests
    // them, and -1 stands for no animation client.
    arrowsClient_ = -1;
    browser_ = nullptr;
    lines_ = nullptr;
    ClearFileSpec(local_);
    url_.length = 0;
    title_ = nullptr;
    OSStatus err = VarnlodeView::Initialize(theView, event);
    if (err != noErr)
        return err;
    auto* made = new MirrorReportsDataBrowserDelegate;
    made->Init();
    err = CreateDataBrowser(made, String255("MirrorReport.browser"), browser_);
    if (err != noErr) {
        // The base does not know the delegate yet, so it has to be ended here.
        made->Destroy();
        return err;
    }
    lines_ = made;
    // The list fills the pane whatever size the tab gives it.
    err = EmbedFillingSubview(browser_->GetView());
    // The delegate finds the pane's URL and folder through this pointer, so it is set before any
    // line is added.
    made->SetView(this);
    made->SetBrowser(browser_);
    // The base ends the browser, then the delegate, as the pane ends.
    SetDelegate(made);
    // An error from the embedding is returned only now, after the base has been given the delegate
    // and can end it along with the browser.
    if (err != noErr)
        return err;

    CFStringRef url = nullptr;
    FileSpec local{};
    String2502 text;
    // The URL and the folder are taken together or not at all: a missing, unreadable or invalid
    // URL, or a missing folder, leaves both fields empty.
    if (event != nullptr &&
        GetEventParameter(event, kMirrorReportURLParam, typeCFStringRef, nullptr, sizeof url, nullptr,
                          &url) == noErr &&
        url != nullptr && CFStringToPascalString(url, text) >= 0 && IsValidURL(text) &&
        GetEventParameter(event, kMirrorReportFolderParam, typeVoidPtr, nullptr, sizeof local, nullptr,
                          &local) == noErr) {
        url_.Assign(text);
        local_ = local;
    }
    // The title is optional. The pane keeps its own copy, which Destroy releases; without one
    // GetTitle derives a name from the URL.
    CFStringRef title = nullptr;
    if (event != nullptr &&
        GetEventParameter(event, kMirrorReportTitleParam, typeCFStringRef, nullptr, sizeof title, nullptr,
                          &title) == noErr &&
        title != nullptr)
        title_ = CFStringCreateCopy(nullptr, title);
    // From here on the store's calls can reach the pane. Without a pairing this and Fill both
    // return at once.
    StartListening();
    browser_->LoadUserState();
    Fill();
    return noErr;
}

// The animation and the store both lead back to this pane, so both are cut off before the browser
// and the lines are forgotten. AddReport and the other calls from the store use those pointers
// without testing them. The base's Destroy ends the objects themselves.
void MirrorReportsView::Destroy() {
    if (arrowsClient_ != -1)
        RemoveChasingArrowsClient(arrowsClient_);
    arrowsClient_ = -1;
    SafeCFRelease(title_);
    title_ = nullptr;
    StopListening();
    browser_ = nullptr;
    lines_ = nullptr;
    VarnlodeView::Destroy();
}

// May be called at any time, also twice: 0 means that nothing is registered.
void MirrorReportsView::StopListening() {
    if (listenerID_ == 0)
        return;
    RemoveMirrorReportListener(listenerID_);
    Listeners().erase(listenerID_);
    listenerID_ = 0;
}

void MirrorReportsView::StartListening() {
    // Ends an earlier registration first, so a pane whose pairing changes never listens for two.
    StopListening();
    if (!HasPairing())
        return;
    listenerID_ = gNextListener++;
    // The number is entered before the store learns of it, so that even a call during the
    // registration finds the pane.
    Listeners()[listenerID_] = this;
    AddMirrorReportListener(listenerID_, url_, local_, {ReportBegun, ActionAdded, ResultSet});
}

void MirrorReportsView::Fill() {
    if (!HasPairing())
        return;
    // The array is the store's and is not released here. Each line made from it retains its own
    // report.
    CFArrayRef reports = GetMirrorReports(url_, local_);
    if (reports == nullptr || CFGetTypeID(reports) != CFArrayGetTypeID())
        return;
    std::vector<DataBrowserItemID> ids;
    for (CFIndex i = 0; i < CFArrayGetCount(reports); ++i) {
        CFTypeRef report = CFArrayGetValueAtIndex(reports, i);
        // The first entry that is not a dictionary ends the walk; the reports before it are still
        // listed.
        if (report == nullptr || CFGetTypeID(report) != CFDictionaryGetTypeID())
            break;
        if (DataBrowserItemID id =
                lines_->Adopt(new MirrorReportContainer(static_cast<CFDictionaryRef>(report))))
            ids.push_back(id);
    }
    if (!ids.empty())
        browser_->AddItems(0, UInt32(ids.size()), ids.data());
    // A run may already be going on when the pane opens, and its animation has to start without
    // waiting for a call from the store.
    UpdateActivity();
}

// Reports are matched by the address of their dictionary, not by content, so the one passed in
// must be the object the line was made from. Gives 0 when no line holds it.
DataBrowserItemID MirrorReportsView::FindContainer(CFDictionaryRef report) {
    DataBrowserItemID found = 0;
    EachChild(browser_, 0, [&](DataBrowserItemID item) {
        MirrorReportItem* line = lines_->LineOf(item);
        if (found == 0 && line != nullptr && line->GetDictionary() == report)
            found = item;
    });
    return found;
}

DataBrowserItemID MirrorReportsView::FindSummary(DataBrowserItemID reportLine) {
    // The opened report knows its summary: no walk through its changes.
    return reportLine != 0 ? lines_->SummaryOf(reportLine) : 0;
}

void MirrorReportsView::AddReport(CFDictionaryRef report) {
    // The report may be listed already, for instance by Fill; then its line is used again and not
    // doubled.
    DataBrowserItemID item = FindContainer(report);
    if (item == 0) {
        item = lines_->Adopt(new MirrorReportContainer(report));
        if (item == 0 || browser_->AddItem(0, item) != noErr)
            return;
    }
    // Opening the line lets ContainerOpened add the summary, so a new run shows how it stands from
    // its beginning.
    browser_->OpenContainer(item);
    currentTransfer = -1;
    UpdateActivity();
}

void MirrorReportsView::AddAction(CFDictionaryRef report, CFDictionaryRef) {
    const DataBrowserItemID reportLine = FindContainer(report);
    // A closed line shows the action when it is next opened.
    if (reportLine == 0 || !browser_->IsContainerOpen(reportLine))
        return;
    // The store has written the change before it tells: the line reads it
    // from there, like every other change of the report.
    lines_->ListNewChanges(reportLine);
    // The summary is the report's last line, so bringing it into view also shows the newest
    // changes just above it.
    if (DataBrowserItemID summary = FindSummary(reportLine))
        browser_->RevealItem(summary, false);
}

// Redraws what a new result or note alters: the report's own line, and the summary's reason and
// text if the report is open. A closed report has no summary item to update.
void MirrorReportsView::ReportChanged(CFDictionaryRef report) {
    const DataBrowserItemID reportLine = FindContainer(report);
    if (reportLine != 0) {
        browser_->UpdateItem(0, kMirrorReportIconAndTextProperty, reportLine);
        if (browser_->IsContainerOpen(reportLine))
            if (DataBrowserItemID summary = FindSummary(reportLine)) {
                browser_->UpdateItem(reportLine, kMirrorReportReasonProperty, summary);
                browser_->UpdateItem(reportLine, kMirrorReportIconAndTextProperty, summary);
                browser_->RevealItem(summary, false);
            }
    }
    SInt32 result = 0, returnID = -1;
    // Any result but 0 makes the run's return id the current transfer, provided the report has
    // one. After a completed run the current transfer stays as it was.
    if (GetReportNumber(report, "result", result) && result != 0 && GetReportNumber(report, "returnID", returnID))
        currentTransfer = SInt16(returnID);
    UpdateActivity();
}

// Counts top-level lines only; each running report adds 1.
UInt32 MirrorReportsView::CountTransfers() {
    UInt32 running = 0;
    EachChild(browser_, 0, [&](DataBrowserItemID item) {
        if (MirrorReportItem* line = lines_->LineOf(item))
            running += IsRunningReport(line->GetDictionary());
    });
    return running;
}

SInt16 MirrorReportsView::GetRunningReturnID() {
    SInt16 id = -1;
    EachChild(browser_, 0, [&](DataBrowserItemID item) {
        MirrorReportItem* line = lines_->LineOf(item);
        SInt32 returnID = -1;
        // The walk can't be stopped, so the test for -1 keeps the first running report with a
        // return id and passes over the rest.
        if (id == -1 && line != nullptr && IsRunningReport(line->GetDictionary()) &&
            GetReportNumber(line->GetDictionary(), "returnID", returnID))
            id = SInt16(returnID);
    });
    return id;
}

// Of the runs still going on, the one with the latest date is shown. Reports without a date or a
// return id are passed over, and with none left nothing happens.
void MirrorReportsView::ShowTransfer() {
    SInt16 newest = -1;
    CFAbsoluteTime latest = DBL_MIN;
    EachChild(browser_, 0, [&](DataBrowserItemID item) {
        MirrorReportItem* line = lines_->LineOf(item);
        if (line == nullptr)
            return;
        CFDictionaryRef report = line->GetDictionary();
        CFTypeRef date = CFDictionaryGetValue(report, CFSTR("date"));
        SInt32 returnID = -1;
        if (date == nullptr || CFGetTypeID(date) != CFDateGetTypeID() || !IsRunningReport(report) ||
            !GetReportNumber(report, "returnID", returnID))
            return;
        const CFAbsoluteTime at = CFDateGetAbsoluteTime(static_cast<CFDateRef>(date));
        // On equal dates the first line wins.
        if (at > latest) {
            latest = at;
            newest = SInt16(returnID);
        }
    });
    if (newest != -1)
        ShowTransferEntry(newest);
}

void MirrorReportsView::RefreshStatusColumn() {
    // Only the first column of the top-level lines is redrawn, since the busy frame appears there
    // and nowhere else.
    if (browser_ != nullptr)
        browser_->UpdateAll(0, kMirrorReportIconAndTextProperty);
}

// Starts or ends the animation only when the running state differs from what arrowsClient_ says,
// so repeated calls never register twice.
void MirrorReportsView::UpdateActivity() {
    const Boolean running = IsRunning();
    if (running && arrowsClient_ == -1) {
        // The animation keeps a plain pointer to the pane, which is why Destroy must remove the
        // client. Each of its calls redraws the icon column with the next frame.
        arrowsClient_ = AddChasingArrowsClient(
            this, [](void* pane) { static_cast<MirrorReportsView*>(pane)->RefreshStatusColumn(); });
    } else if (!running && arrowsClient_ != -1) {
        RemoveChasingArrowsClient(arrowsClient_);
        arrowsClient_ = -1;
    }
    // Needed also when the animation has just ended: no further frame would come to replace the
    // busy icon by the final one.
    RefreshStatusColumn();
    NotifyTransfersChanged();
    // The window's Stop/Reload button follows the run now: a run that ended
    // leaves nothing to stop, and the window would not ask again by itself.
    UpdateWindowToolbar();
}

Boolean MirrorReportsView::CanReload() {
    // Reloading means mirroring again, so it has to wait until no run of this pairing is going on.
    return HasPairing() && !IsRunning();
}

void MirrorReportsView::DoReload() {
    if (!CanReload())
        return;
    // The run's report reaches the pane through the store; the request is
    // the pane's transfer until it ends.
    WatchTransfer(SendMirrorURLRequest(url_, local_, false));
}

// Cancels one run, the first running one in the list's order. With none running the id is -1 and
// nothing is cancelled.
void MirrorReportsView::DoStop() {
    const SInt16 id = GetRunningReturnID();
    if (id != -1)
        CancelActionItem(id);
}

Boolean MirrorReportsView::UpdateCommandStatus(HICommandExtended& command) {
    Boolean enabled = false;
    switch (command.commandID) {
    case kReloadCommand:
        enabled = CanReload();
        break;
    case kStopCommand:
        enabled = CanStop();
        break;
    case kStopOrReloadCommand:
        enabled = CanStop() || CanReload();
        // The same command can come from a menu, which has no segment to draw on. On a segment the
        // picture says what a click would do: the refresh sign when the pane can reload, else the
        // stop sign.
        if ((command.attributes & kCommandFromSegment) != 0)
            if (HIViewRef segments = SegmentViewOf(command))
                SegmentedViewSetSegmentContent(segments, SegmentIndexOf(command),
                                               CanReload() ? CFSTR("NSRefreshTemplate")
                                                           : CFSTR("NSStopProgressTemplate"));
        break;
    default:
        break;
    }
    // A command this pane can't carry out now goes on to the base, which may still enable it.
    if (!enabled)
        return VarnlodeView::UpdateCommandStatus(command);
    SetCommandSourceEnabled(command, true);
    return true;
}

Boolean MirrorReportsView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kReloadCommand:
        // The break leaves the switch and not just the test, so a reload that isn't possible now
        // is offered to the base's handler.
        if (!CanReload())
            break;
        DoReload();
        return true;
    case kStopCommand:
        if (!CanStop())
            break;
        DoStop();
        return true;
    case kStopOrReloadCommand:
        // Stopping comes before reloading, so while there is a run to stop the shared button never
        // starts another.
        if (CanStop())
            DoStop();
        else if (CanReload())
            DoReload();
        else
            break;
        return true;
    default:
        break;
    }
    return VarnlodeView::HandleCommand(command, modifiers, menuContext);
}

// The caller releases the title. With the title "Site" and no translation the result is "Site
// Mirror Report"; a translation has to keep the %@ for the name.
CFStringRef MirrorReportsView::GetTitle() {
    if (!HasPairing())
        return CopyLocalized("Mirror Report");
    CFStringRef format = CopyLocalized("%@ Mirror Report");
    CFStringRef name = title_ != nullptr ? CFStringCreateCopy(nullptr, title_) : nullptr;
    // Without a title of its own the pane is named after its URL.
    if (name == nullptr)
        MyCFStringCreateWithPascalString(GetURLDisplayName(url_), name);
    CFStringRef title = CFStringCreateWithFormat(nullptr, nullptr, format, name);
    SafeCFRelease(name);
    CFRelease(format);
    return title;
}

// Writes the two keys that RestoreUserState reads. That one takes a pairing only when both can be
// read, so a state saved without a local folder brings no pairing back.
CFDictionaryRef MirrorReportsView::CopyUserState() {
    CFMutableDictionaryRef state = CopyBaseUserStateForAdding();
    if (HasPairing()) {
        MyCFDictionarySetPascalString(state, String255("URL"), url_);
        if (HasLocal())
            MyCFDictionarySetAlias(state, CFSTR("local"), local_);
    }
    return state;
}

void MirrorReportsView::RestoreUserState(CFDictionaryRef state) {
    VarnlodeView::RestoreUserState(state);
    if (state == nullptr || CFGetTypeID(state) != CFDictionaryGetTypeID())
        return;
    CFTypeRef value = CFDictionaryGetValue(state, CFSTR("URL"));
    String2502 url;
    FileSpec local{};
    // Both values are read into locals and tested first, so a state that is incomplete or holds an
    // invalid URL leaves the present pairing as it is.
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID() ||
        MyCFDictionaryGetPascalString(state, String255("URL"), url) != noErr || !IsValidURL(url) ||
        MyCFDictionaryGetAlias(state, CFSTR("local"), local) != noErr)
        return;
    url_.Assign(url);
    local_ = local;
    // The listener was registered for the old pairing, so it is renewed for this one. The reports
    // themselves are not listed here; Fill does that.
    StartListening();
    NotifyTitleChanged();
}

Boolean MirrorReportsView::HasBookmark() {
    return HasPairing();
}

BookmarkRecord MirrorReportsView::CopyBookmark() {
    // The record is a new one that the caller owns; a pane without a pairing gives nil.
    return HasPairing() ? NewBookmarkRecordWithURLAndFile(url_, local_) : nullptr;
}

// ---- Routines

OSStatus CreateMirrorReportsView(const SafeString& url, const FileSpec& local, CFStringRef title,
                                 MirrorReportsView*& view) {
    // Carries the arguments through the single data pointer. It holds references to them and lives
    // on the stack, so it is good only until the creating call returns.
    struct Given {
        const SafeString& url;
        const FileSpec& local;
        CFStringRef title;
    } given{url, local, title};
    VarnlodeView* pane = nullptr;
    OSStatus err = CreateVarnlodeViewWith(
        kMirrorReportsPaneClassID,
        [](EventRef event, void* data) -> OSStatus {
            const auto& g = *static_cast<Given*>(data);
            CFStringRef text = nullptr;
            MyCFStringCreateWithPascalString(g.url, text);
            if (text == nullptr)
                return coreFoundationUnknownErr;
            OSStatus e = SetEventParameter(event, kMirrorReportURLParam, typeCFStringRef, sizeof text, &text);
            CFRelease(text);
            // The whole FileSpec travels as bytes, not as a pointer to it. Initialize reads the
            // same number of bytes under the same type, so the two places must change together.
            if (e == noErr)
                e = SetEventParameter(event, kMirrorReportFolderParam, typeVoidPtr, sizeof g.local, &g.local);
            // A missing title is simply not set, and Initialize then leaves title_ nil.
            if (e == noErr && g.title != nullptr)
                e = SetEventParameter(event, kMirrorReportTitleParam, typeCFStringRef, sizeof g.title,
                                      &g.title);
            return e;
        },
        &given, pane);
    // On an error `view` is left untouched, so callers have to look at the result first.
    if (err == noErr)
        view = static_cast<MirrorReportsView*>(pane);
    return err;
}

// A checked cast: nil for a nil pane or one of another class.
MirrorReportsView* GetMirrorReportsView(VarnlodeView* pane) {
    return IsMirrorReportsView(pane) ? static_cast<MirrorReportsView*>(pane) : nullptr;
}

Boolean IsMirrorReportsView(VarnlodeView* pane) {
    // The class is asked of the pane's view, so a pane that has no view yet does not count as a
    // mirror reports pane.
    return pane != nullptr && pane->GetView() != nullptr &&
           HIObjectIsOfClass(reinterpret_cast<HIObjectRef>(pane->GetView()), kMirrorReportsPaneClassID);
}

void MirrorReportsViewGetURL(VarnlodeView* pane, SafeString& url) {
    // Emptied first, so a pane of another kind gives an empty URL and not the caller's old text.
    url.length = 0;
    if (MirrorReportsView* reports = GetMirrorReportsView(pane))
        reports->GetURL(url);
}

OSStatus MirrorReportsViewStartup(SInt32& step) {
    step = kMirrorReportsViewStep;
    // A class registered before (another start-up of the same process)
    // stays as it is.
    RegisterHIViewSubclass(kMirrorReportsPaneClassID, CFSTR("com.apple.hiview"), MirrorReportsView::Construct,
                           gMirrorReportsClass);
    return noErr;
}

namespace {
// There is nothing to undo: the registered class stays for the life of the process, and a later
// start-up finds it there.
void MirrorReportsViewShutdown() {}
} // namespace

void RegisterMirrorReportsView() {
    // The mirror reports' own start-up is registered ahead of the pane's, which listens to that
    // store.
    RegisterMirrorReportsStartup();
    RegisterStartupShutdown(MirrorReportsViewStartup, MirrorReportsViewShutdown);
}
